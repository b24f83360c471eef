#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/component.h"
#include "platform/webview/web_view_backend.h"

namespace tobble {

class HeadlessWebView;

// The embedded web view as a scene component. In a process with a game window it is a
// WebKitGTK view in that window; without one (--headless, unit tests) it is a HeadlessWebView.
// The page reaches the component through PageSendFunction(); every callback runs on the main
// thread, and a callback that throws ends with one log line.
class WebViewObject : public ComponentOf<WebViewObject> {
 public:
  static constexpr const char* kTypeName = "WebViewObject";
  using TextCallback = std::function<void(const std::string&)>;

  struct Callbacks {
    TextCallback message;  // the text the page sent, unchanged
    TextCallback error;    // a failed load, with the error text
    TextCallback loaded;   // a finished load, with its address
    // An address the page tried to take its top frame to, or to open a window on, that the view
    // did not load (KeepToOrigin).
    TextCallback elsewhere;
    // The page's web process ended ("crashed", "ended (out of memory)"); the view shows
    // nothing until the next load.
    TextCallback terminated;
  };

  WebViewObject();
  ~WebViewObject() override;

  // `options.layer` says where the view goes in the window; the view starts hidden. Before
  // Init nothing is created.
  void Init(Callbacks callbacks, const WebViewOptions& options = {});
  bool initialized() const { return backend_ != nullptr; }
  // Creates the view as Init would, without callbacks, and starts its web process on an empty
  // page, so that a later Init and LoadURL find it running. Once only, before Init.
  void WarmUp(const WebViewOptions& options);

  // Distances from the window's edges in pixels.
  void SetMargins(int left, int top, int right, int bottom);
  void SetVisibility(bool visible);
  bool GetVisibility() const { return visible_; }
  // Rubber-band scrolling is a touch-screen effect; the desktop view has none to turn off.
  void SetScrollBounceEnabled(bool enabled) { (void)enabled; }
  void LoadURL(const std::string& url);
  // Fire and forget: the result is not read back.
  void EvaluateJS(const std::string& script);
  // Calls `done` once the page has presented a frame drawn after this call and the window has
  // painted it (at once without a window); never after the component is gone.
  void WhenPresented(std::function<void()> done);
  // Calls `done` after the window's next paint (at once without a window).
  void AfterNextPaint(std::function<void()> done);
  // Installs `source` to run when each top-level document of `origin` has loaded.
  void AddUserScriptForOrigin(const std::string& source, const std::string& origin);
  // Lets frames of `origin` ("http://localhost:50000") send messages, and only those: the page's
  // top document of that origin has window.NativeHost from its start, a frame of another origin
  // cannot reach the message callback at all, and a message that still arrives while the top
  // document is of another origin is dropped with a log line. Before this call (and after Init)
  // the page can send nothing. The page's notes (console lines and errors in developer mode,
  // refused senders) are logged one line each.
  void OpenBridge(const std::string& origin);
  // Keeps the top frame on documents of `origin`: a link, a script or a redirect that would take
  // it to another origin or to a scheme no view loads (mailto:), a target="_blank" link and
  // window.open load nothing; their address goes to the `elsewhere` callback and the page stays
  // as it was.
  void KeepToOrigin(const std::string& origin);

  // The name the page addresses its messages to: the object's name.
  std::string ReceiverName() const;
  // The script expression that hands one text to this component's message callback; empty until
  // the bridge is open.
  std::string PageSendFunction() const;

  // The double behind this component when it runs without a window; nullptr otherwise.
  HeadlessWebView* headless() const { return headless_; }
  // The view itself (a WebKitWebView in a window), for tests that look into the page.
  WebViewBackend* backend() const { return backend_.get(); }

  // Chooses the backend for components initialised later; tests of the WebKit view under Xvfb
  // and --headless runs use the default (WebKit when a game window exists).
  enum class BackendChoice { Automatic, Headless };
  static void SetBackendChoice(BackendChoice choice);

  void OnDestroy() override;

 private:
  class Events;
  void Deliver(const char* what, const TextCallback& callback, const std::string& text);
  void MakeBackend();
  // `done` guarded: dropped once the component is destroyed.
  std::function<void()> WhileAlive(std::function<void()> done);
  bool FromAllowedOrigin(const std::string& uri) const;

  std::unique_ptr<Events> events_;
  std::unique_ptr<WebViewBackend> backend_;
  HeadlessWebView* headless_ = nullptr;
  Callbacks callbacks_;
  std::string allowed_origin_;
  bool visible_ = false;
};

// "scheme://host:port" of an address, with the scheme's default port filled in; empty when it
// has none.
std::string OriginOf(const std::string& uri);
// The origin as a browser writes it (window.location.origin): the default port left out.
std::string BrowserOrigin(const std::string& uri);

}  // namespace tobble
