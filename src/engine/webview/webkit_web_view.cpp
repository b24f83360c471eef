/*
 * Hosts one WebKitGTK view in the game window's overlay and turns its signals into WebViewEvents
 * calls. Init gives the view its message handler, settings and layer, hidden until SetVisibility
 * shows it. A load started by LoadURL comes back through OnLoadChanged and OnLoadFailed, which
 * share load_failed_ so that a failed load is not also reported as loaded. Page messages arrive
 * through the content manager's signal. The signals carry a bare pointer to this object, so the
 * destructor cuts them before anything else.
 */
#include "engine/webview/webkit_web_view.h"

#include <webkit/webkit.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "engine/log.h"
#include "engine/platform/window.h"
#include "engine/webview/web_view_object.h"

namespace tobble {
namespace {

// One ephemeral session for every view of the process: no cookies or cache left on disk, and
// a page always comes fresh from the local server.
WebKitNetworkSession* SharedSession() {
  // Created at the first call and never released, so it outlives each view that uses it.
  static WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  return session;
}

// Strings handed out by GLib must go back through g_free, not delete.
struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace

WebKitView::WebKitView(WebViewEvents& events, GameWindow& window) : events_(events) {
  overlay_ = GTK_OVERLAY(g_object_ref(window.overlay()));
  // The session can only be given while the view is being constructed, hence g_object_new with a
  // property.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", SharedSession(), nullptr));
  // A new widget has a floating reference. Sinking it makes it ours, so the view survives being
  // taken out of the overlay in Unplace.
  g_object_ref_sink(view_);
  gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitView::OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitView::OnLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebKitView::OnProcessTerminated),
                   this);
}

WebKitView::~WebKitView() {
  // This comes first because stopping the load below can emit load-failed, which must not reach an
  // object being destroyed.
  g_signal_handlers_disconnect_by_data(view_, this);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  // The message signal sits on the content manager, not on the view, so it needs its own
  // disconnect.
  g_signal_handlers_disconnect_by_data(manager, this);
  if (handler_registered_)
    webkit_user_content_manager_unregister_script_message_handler(manager, receiver_.c_str(),
                                                                  nullptr);
  webkit_web_view_stop_loading(view_);
  Unplace();
  g_object_unref(view_);
  g_object_unref(overlay_);
}

void WebKitView::Init(const WebViewOptions& options, const std::string& receiver) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  // A later Init applies its options again but keeps the first receiver name and its handler.
  if (!handler_registered_) {
    receiver_ = receiver;
    // The receiver is the signal's detail: "Foo" listens to "script-message-received::Foo". It is
    // connected before registering, so that no early message is lost.
    const std::string signal = "script-message-received::" + receiver_;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(&WebKitView::OnScriptMessage), this);
    handler_registered_ = webkit_user_content_manager_register_script_message_handler(
        manager, receiver_.c_str(), nullptr);
    if (!handler_registered_)
      Log::Info("WebView " + receiver_ + ": message handler not registered");
  }
  // Alpha 0 lets the layers below show through wherever the page paints nothing.
  GdkRGBA background = {1, 1, 1, options.transparent ? 0.0f : 1.0f};
  webkit_web_view_set_background_color(view_, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Both branches set the agent, so an Init with an empty one undoes an earlier choice.
  if (!options.userAgent.empty())
    webkit_settings_set_user_agent(settings, options.userAgent.c_str());
  else
    webkit_settings_set_user_agent(settings, nullptr);  // the engine's default
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Like every web view here it starts hidden; its owner shows it when the page is ready.
  if (!placed_) gtk_widget_set_visible(GTK_WIDGET(view_), FALSE);
  Place(options.layer);
}

void WebKitView::Place(WebViewLayer layer) {
  // Adding the widget again would lift it above overlays placed after it, so an unchanged layer is
  // left alone.
  if (placed_ && layer == layer_) return;
  Unplace();
  layer_ = layer;
  // The overlay has one base child, and setting it pushes out the previous one; overlays stack in
  // the order they are added.
  if (layer == WebViewLayer::Base)
    gtk_overlay_set_child(overlay_, GTK_WIDGET(view_));
  else
    gtk_overlay_add_overlay(overlay_, GTK_WIDGET(view_));
  placed_ = true;
}

void WebKitView::Unplace() {
  if (!placed_) return;
  placed_ = false;
  GtkWidget* widget = GTK_WIDGET(view_);
  // Another view may have taken the base place and unparented this one. Then there is nothing to
  // remove, and the other view must stay.
  if (gtk_widget_get_parent(widget) != GTK_WIDGET(overlay_)) return;
  if (gtk_overlay_get_child(overlay_) == widget)
    gtk_overlay_set_child(overlay_, nullptr);
  else
    gtk_overlay_remove_overlay(overlay_, widget);
}

// The view expands to fill the overlay, so the margins decide its size: left 100 and right 50 in a
// window 1000 wide leave 850.
void WebKitView::SetMargins(int left, int top, int right, int bottom) {
  GtkWidget* widget = GTK_WIDGET(view_);
  gtk_widget_set_margin_start(widget, left);
  gtk_widget_set_margin_top(widget, top);
  gtk_widget_set_margin_end(widget, right);
  gtk_widget_set_margin_bottom(widget, bottom);
}

void WebKitView::SetVisibility(bool visible) {
  gtk_widget_set_visible(GTK_WIDGET(view_), visible);
}

void WebKitView::LoadURL(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
}

void WebKitView::EvaluateJS(const std::string& script) {
  // The first null picks the page's own script world, so the script sees the page's globals. With
  // no callback, its result and its exceptions are not reported to the caller.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebKitView::AddUserScript(const std::string& source, const std::string& origin) {
  // WebKit's allow-list patterns carry no port, so the script checks the full origin itself.
  const std::string normalized = OriginOf(origin);
  // The JSON dump yields a quoted and escaped JavaScript string. The source runs inside a block,
  // so its let and const names stay there, and it must not end in a line comment, which would
  // swallow the closing brace.
  const std::string guarded =
      "if (window.location.origin === " + nlohmann::json(normalized).dump() +
      " || window.location.origin === " + nlohmann::json(origin).dump() + ") {" + source + "}";
  std::string pattern;
  if (auto scheme_end = normalized.find("://"); scheme_end != std::string::npos) {
    std::string host = normalized.substr(scheme_end + 3);
    if (auto colon = host.rfind(':'); colon != std::string::npos) host = host.substr(0, colon);
    pattern = normalized.substr(0, scheme_end) + "://" + host + "/*";
  }
  const gchar* allow[] = {pattern.c_str(), nullptr};
  // A null allow list injects the script into every page; the origin test inside it then decides
  // alone.
  WebKitUserScript* script = webkit_user_script_new(
      guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, pattern.empty() ? nullptr : allow, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
  // The manager holds its own reference to the script.
  webkit_user_script_unref(script);
}

std::string WebKitView::PageSendFunction(const std::string& receiver) const {
  // Bracket lookup with a quoted name also works for receivers that are not JavaScript
  // identifiers. The page must call the expression in place: postMessage stored in a variable
  // loses the object it belongs to.
  return "window.webkit.messageHandlers[" + nlohmann::json(receiver).dump() + "].postMessage";
}

void WebKitView::OnScriptMessage(void*, void* value, void* self) {
  auto* me = static_cast<WebKitView*>(self);
  JSCValue* js = JSC_VALUE(value);
  // The value is converted as JavaScript's String() would do it, so a page that posts an object
  // delivers "[object Object]"; structured data has to be sent as JSON text.
  GString_ text(jsc_value_to_string(js));
  const char* uri = webkit_web_view_get_uri(me->view_);
  me->events_.OnBackendMessage(text ? text.get() : "", uri ? uri : "");
}

void WebKitView::OnLoadChanged(::WebKitWebView* view, int event, void* self) {
  auto* me = static_cast<WebKitView*>(self);
  // WebKit emits the finished event after a failure too. The flag set by OnLoadFailed therefore
  // lasts until the next load starts.
  if (event == WEBKIT_LOAD_STARTED) me->load_failed_ = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A load that failed has already been reported as an error, not as a finished page.
  if (me->load_failed_) return;
  const char* uri = webkit_web_view_get_uri(view);
  me->events_.OnBackendLoaded(uri ? uri : "");
}

int WebKitView::OnLoadFailed(::WebKitWebView*, int, char* uri, GError* error, void* self) {
  auto* me = static_cast<WebKitView*>(self);
  // Set before the cancellation test, so that an interrupted load is not announced as loaded
  // either.
  me->load_failed_ = true;
  const std::string where = uri ? uri : "";
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    // Another navigation took over; that is not a failure of the page.
    Log::Info("WebView " + me->receiver_ + ": load of " + where + " interrupted");
    return FALSE;
  }
  me->events_.OnBackendError(std::string(error ? error->message : "load failed") + " (" + where +
                             ")");
  // FALSE leaves the failure to WebKit's default handling.
  return FALSE;
}

// The loss is only reported; nothing here loads the page again.
void WebKitView::OnProcessTerminated(::WebKitWebView*, int reason, void* self) {
  auto* me = static_cast<WebKitView*>(self);
  me->events_.OnBackendError(reason == WEBKIT_WEB_PROCESS_CRASHED
                                 ? "web process crashed"
                                 : "web process ended (out of memory)");
}

}  // namespace tobble
