/*
 * Puts one browser backend behind a scene component and carries traffic both ways. Requests go
 * down through backend_ and are ignored while it is null; events come back through events_, which
 * checks messages against allowed_origin_ and hands them to Deliver for the host's callback. The
 * order is an optional WarmUp, then Init, OpenBridge and LoadURL, since the bridge has to be open
 * before the first load. Origins are compared in the form of OriginOf but given to the backend in
 * that of BrowserOrigin.
 */
#include "platform/webview/web_view_object.h"

#include <glib.h>

#include <exception>
#include <memory>

#include "base/guarded_call.h"
#include "base/log.h"
#include "engine/engine.h"
#include "platform/webview/bridge_scripts.h"
#include "platform/webview/headless_web_view.h"
#include "platform/webview/page_notes.h"
#include "platform/webview/webkit_web_view.h"
#include "platform/window/window.h"

namespace tobble {
namespace {
WebViewObject::BackendChoice g_choice = WebViewObject::BackendChoice::Automatic;
}

class WebViewObject::Events : public WebViewEvents {
 public:
  explicit Events(WebViewObject& owner) : owner_(owner) {}
  void OnBackendMessage(const std::string& text, const std::string& source_uri) override {
    // Until OpenBridge sets allowed_origin_ this check fails for every source.
    if (!owner_.FromAllowedOrigin(source_uri)) {
      Log::Info("WebView " + owner_.ReceiverName() + ": message from " +
                (source_uri.empty() ? std::string("an unknown page") : source_uri) +
                " dropped (only " + owner_.allowed_origin_ + " may send)");
      return;
    }
    owner_.Deliver("message", owner_.callbacks_.message, text);
  }
  void OnBackendError(const std::string& error) override {
    owner_.Deliver("error", owner_.callbacks_.error, error);
  }
  void OnBackendLoaded(const std::string& url) override {
    owner_.Deliver("loaded", owner_.callbacks_.loaded, url);
  }
  void OnBackendElsewhere(const std::string& url) override {
    owner_.Deliver("elsewhere", owner_.callbacks_.elsewhere, url);
  }
  void OnBackendTerminated(const std::string& reason) override {
    owner_.Deliver("terminated", owner_.callbacks_.terminated, reason);
  }
  void OnBackendNote(const std::string& json) override {
    // Notes go to the log without passing through Deliver, so the test for a destroyed component
    // is made here, before ReceiverName asks for the game object.
    if (owner_.IsDestroyed()) return;
    const PageNoteLine line = DescribePageNote(owner_.ReceiverName(), json, owner_.allowed_origin_);
    Log::Write(line.level, line.text);
  }

 private:
  WebViewObject& owner_;
};

WebViewObject::WebViewObject() : events_(std::make_unique<Events>(*this)) {}
// Defined here, where Events is complete, because unique_ptr has to delete it. backend_ is
// declared after events_ and is therefore destroyed first, while the events object it may still
// refer to exists.
WebViewObject::~WebViewObject() = default;

void WebViewObject::SetBackendChoice(BackendChoice choice) {
  g_choice = choice;
}

void WebViewObject::MakeBackend() {
  // A view made by WarmUp is kept by the later Init, whatever g_choice says by then.
  if (backend_) return;
  if (g_choice == BackendChoice::Automatic && GameWindow::Current()) {
    backend_ = std::make_unique<WebKitView>(*events_, *GameWindow::Current());
  } else {
    auto headless = std::make_unique<HeadlessWebView>(*events_);
    headless_ = headless.get();
    backend_ = std::move(headless);
  }
}

// After WarmUp this is the backend's second Init, now with the full options, so a backend must
// accept both calls. The callbacks are set first so that events raised from here on find them.
void WebViewObject::Init(Callbacks callbacks, const WebViewOptions& options) {
  callbacks_ = std::move(callbacks);
  MakeBackend();
  backend_->Init(options, ReceiverName());
}

void WebViewObject::WarmUp(const WebViewOptions& options) {
  if (backend_) return;
  MakeBackend();
  WebViewOptions warm = options;
  warm.openInspector = false;  // that belongs to the page's start
  backend_->Init(warm, ReceiverName());
  backend_->WarmUp();
}

std::function<void()> WebViewObject::WhileAlive(std::function<void()> done) {
  // The lambda holds a ComponentRef instead of `this`, which would dangle if the component went
  // before the backend ran it.
  ComponentRef<WebViewObject> self(this);
  return [self, done = std::move(done)] {
    if (self.get()) done();
  };
}

void WebViewObject::WhenPresented(std::function<void()> done) {
  if (backend_) backend_->WhenPresented(WhileAlive(std::move(done)));
}

void WebViewObject::AfterNextPaint(std::function<void()> done) {
  if (backend_) backend_->AfterNextPaint(WhileAlive(std::move(done)));
}

void WebViewObject::SetMargins(int left, int top, int right, int bottom) {
  if (backend_) backend_->SetMargins(left, top, right, bottom);
}

void WebViewObject::SetVisibility(bool visible) {
  visible_ = visible;
  if (backend_) backend_->SetVisibility(visible);
}

void WebViewObject::LoadURL(const std::string& url) {
  if (backend_) backend_->LoadURL(url);
}

void WebViewObject::EvaluateJS(const std::string& script) {
  if (backend_) backend_->EvaluateJS(script);
}

void WebViewObject::AddUserScriptForOrigin(const std::string& source, const std::string& origin) {
  if (backend_) backend_->AddUserScript(source, BrowserOrigin(origin));
}

void WebViewObject::OpenBridge(const std::string& origin) {
  // The first origin stays and later calls are ignored, so the message check and the backend's
  // bridge keep to the same one.
  if (!backend_ || !allowed_origin_.empty()) return;
  allowed_origin_ = origin;
  backend_->OpenBridge(BrowserOrigin(origin));
}

void WebViewObject::KeepToOrigin(const std::string& origin) {
  if (backend_) backend_->KeepToOrigin(BrowserOrigin(origin));
}

std::string WebViewObject::ReceiverName() const {
  return gameObject().name();
}

std::string WebViewObject::PageSendFunction() const {
  if (!backend_ || allowed_origin_.empty()) return {};
  return bridge_scripts::SendExpression(ReceiverName(), BrowserOrigin(allowed_origin_));
}

void WebViewObject::OnDestroy() {
  // Callbacks go first, so an event raised while the backend is torn down finds nothing to call.
  // headless_ points at the object backend_ owns and must not outlive it.
  callbacks_ = {};
  headless_ = nullptr;
  backend_.reset();
}

void WebViewObject::Deliver(const char* what, const TextCallback& callback,
                            const std::string& text) {
  if (!callback || IsDestroyed()) return;
  GuardedCall([&] { return "WebView " + ReceiverName() + ": " + what + " callback"; },
              [&] { callback(text); });
}

bool WebViewObject::FromAllowedOrigin(const std::string& uri) const {
  return !allowed_origin_.empty() && OriginOf(uri) == OriginOf(allowed_origin_);
}

std::string OriginOf(const std::string& uri) {
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(
      g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr), &g_uri_unref);
  if (!parsed) return {};
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  if (!scheme || !host || !*host) return {};
  auto lower = [](const char* text) {
    std::unique_ptr<gchar, decltype(&g_free)> down(g_ascii_strdown(text, -1), &g_free);
    return std::string(down.get());
  };
  const std::string s = lower(scheme);
  int port = g_uri_get_port(parsed.get());
  if (port < 0) port = s == "http" ? 80 : s == "https" ? 443 : -1;
  return s + "://" + lower(host) + (port >= 0 ? ":" + std::to_string(port) : "");
}

std::string BrowserOrigin(const std::string& uri) {
  std::string origin = OriginOf(uri);
  const auto ends_with = [&](std::string_view tail) {
    return origin.size() >= tail.size() &&
           origin.compare(origin.size() - tail.size(), tail.size(), tail) == 0;
  };
  if ((origin.rfind("http://", 0) == 0 && ends_with(":80")) ||
      (origin.rfind("https://", 0) == 0 && ends_with(":443")))
    origin.resize(origin.rfind(':'));
  return origin;
}

}  // namespace tobble
