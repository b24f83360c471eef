#include "platform/webview/webkit_web_view.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/log.h"
#include "platform/webview/bridge_scripts.h"
#include "platform/webview/internal/web_storage.h"
#include "platform/webview/web_view_object.h"
#include "platform/window/window.h"

namespace tobble {
namespace {

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

std::string RequestUri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Schemes a view loads itself. Where a navigation to one of them lands (the top frame or a frame
// inside the page) shows only in its response; any other scheme (mailto:, the store's) is never
// a document.
bool LoadedByTheView(const std::string& url) {
  GString_ scheme(g_uri_parse_scheme(url.c_str()));
  if (!scheme) return false;
  for (const char* loaded : {"http", "https", "about", "data", "blob", "file"})
    if (g_ascii_strcasecmp(scheme.get(), loaded) == 0) return true;
  return false;
}

// Run in the shell's own world, where no page script can replace requestAnimationFrame. A frame
// callback runs as WebKit draws a frame, and WebKit draws the next only once the window has
// taken the last: so the second callback runs once a frame drawn after the call is the
// window's.
constexpr const char* kTwoFramesScript =
    "return new Promise(function (done) {"
    "  requestAnimationFrame(function () { requestAnimationFrame(function () { done(true); }); });"
    "});";

// What a wait for the page's frames carries to its end.
struct FramesWait {
  WebKitView* view;
  std::function<void()> done;
};

}  // namespace

WebKitView::WebKitView(WebViewEvents& events, GameWindow& window) : events_(events) {
  overlay_ = GTK_OVERLAY(g_object_ref(window.overlay()));
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", SharedNetworkSession(), nullptr));
  g_object_ref_sink(view_);
  gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitView::OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitView::OnLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebKitView::OnProcessTerminated),
                   this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&WebKitView::OnContextMenu), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitView::OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebKitView::OnCreate), this);
  cancellable_ = g_cancellable_new();
}

WebKitView::~WebKitView() {
  // Waits still running in the page end as cancelled and touch nothing of this.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (paint_handler_) g_signal_handler_disconnect(paint_clock_, paint_handler_);
  if (paint_clock_) g_object_unref(paint_clock_);
  g_signal_handlers_disconnect_by_data(view_, this);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  g_signal_handlers_disconnect_by_data(manager, this);
  if (bridge_open_) {
    webkit_user_content_manager_unregister_script_message_handler(manager, receiver_.c_str(),
                                                                  bridge_scripts::kWorld);
    webkit_user_content_manager_unregister_script_message_handler(
        manager, bridge_scripts::kNotesHandler, bridge_scripts::kWorld);
  }
  webkit_web_view_stop_loading(view_);
  Unplace();
  if (cover_) g_object_unref(cover_);
  g_object_unref(view_);
  g_object_unref(overlay_);
}

void WebKitView::Init(const WebViewOptions& options, const std::string& receiver) {
  if (!bridge_open_) receiver_ = receiver;
  developer_ = options.developer;
  GdkRGBA background = {1, 1, 1, options.transparent ? 0.0f : 1.0f};
  webkit_web_view_set_background_color(view_, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (!options.userAgent.empty())
    webkit_settings_set_user_agent(settings, options.userAgent.c_str());
  else
    webkit_settings_set_user_agent(settings, nullptr);  // the engine's default
  webkit_settings_set_enable_developer_extras(settings, developer_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!options.languages.empty()) {
    std::vector<const gchar*> languages;
    for (const std::string& language : options.languages) languages.push_back(language.c_str());
    languages.push_back(nullptr);
    webkit_web_context_set_preferred_languages(webkit_web_view_get_context(view_),
                                               languages.data());
  }
  // Like every web view here it starts hidden; its owner shows it when the page is ready.
  if (!placed_) {
    draw_while_hidden_ = options.drawWhileHidden;
    SetVisibility(false);
  }
  Place(options.layer);
  inspector_wanted_ = developer_ && options.openInspector;
  if (visible_) OpenInspector();
}

void WebKitView::OpenInspector() {
  if (!inspector_wanted_) return;
  inspector_wanted_ = false;
  // Docked in the game's window beneath the page, once the page shows (a hidden view has no
  // room for it): a window of its own would open over the game, where the desktop puts it.
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  webkit_web_inspector_attach(inspector);
  webkit_web_inspector_show(inspector);
  if (!webkit_web_inspector_is_attached(inspector)) webkit_web_inspector_attach(inspector);
}

void WebKitView::OpenBridge(const std::string& origin) {
  if (bridge_open_) return;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  // Why only frames of `origin` can send: the two handlers are registered in a script world of
  // our own, so window.webkit.messageHandlers of the page's world (in any frame) has neither, and
  // no page script can run in that world. The world's relay runs in the top frame only, in
  // documents of `origin` only, and passes on a posted message only when the message event's
  // origin, which the browser sets from the sending frame and no script can change, is `origin`.
  // A frame of another origin can post to the top window but is refused there; it cannot read
  // parent.NativeHost (cross-origin access throws) and has no NativeHost of its own (the page
  // world's script is top frame only). WebKitGTK's message signals (with or without a reply)
  // carry only the value, never the sending frame, so the judgement by frame happens in the
  // relay; OnScriptMessage still checks the top document's address as a second gate.
  const std::string notes = bridge_scripts::kNotesHandler;
  g_signal_connect(manager, ("script-message-received::" + receiver_).c_str(),
                   G_CALLBACK(&WebKitView::OnScriptMessage), this);
  g_signal_connect(manager, ("script-message-received::" + notes).c_str(),
                   G_CALLBACK(&WebKitView::OnScriptNote), this);
  bridge_open_ = webkit_user_content_manager_register_script_message_handler(
                     manager, receiver_.c_str(), bridge_scripts::kWorld) &&
                 webkit_user_content_manager_register_script_message_handler(
                     manager, notes.c_str(), bridge_scripts::kWorld);
  if (!bridge_open_) {
    Log::Info("WebView " + receiver_ + ": message handlers not registered");
    return;
  }
  AddScript(bridge_scripts::RelayScript(receiver_, origin), origin, true, bridge_scripts::kWorld);
  AddScript(bridge_scripts::NativeHostScript(receiver_, origin), origin, true, nullptr);
  if (developer_)
    AddScript(bridge_scripts::ConsoleCaptureScript(receiver_, origin), origin, true, nullptr);
}

void WebKitView::KeepToOrigin(const std::string& origin) {
  kept_origin_ = origin;
}

void WebKitView::Elsewhere(const std::string& url) {
  // Several can be turned away before WebKit reports the first as ended; a new window is never
  // reported, so the oldest go.
  constexpr std::size_t kTurnedAwayKept = 16;
  if (turned_away_.size() == kTurnedAwayKept) turned_away_.erase(turned_away_.begin());
  turned_away_.push_back(url);
  events_.OnBackendElsewhere(url);
}

int WebKitView::OnDecidePolicy(::WebKitWebView*, WebKitPolicyDecision* decision, int type,
                               void* self) {
  auto* me = static_cast<WebKitView*>(self);
  if (me->kept_origin_.empty()) return FALSE;
  std::string url;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // A link with a target of its own (_blank) or a form sent to one: no window opens.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      url = RequestUri(webkit_navigation_action_get_request(action));
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      url = RequestUri(webkit_navigation_action_get_request(action));
      if (LoadedByTheView(url)) return FALSE;  // judged by its response, below
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // The answer for the top frame's document, after any redirects: only the kept origin's.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      url = RequestUri(webkit_response_policy_decision_get_request(response));
      if (BrowserOrigin(url) == me->kept_origin_) return FALSE;
      break;
    }
    default:
      return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  me->Elsewhere(url);
  return TRUE;
}

GtkWidget* WebKitView::OnCreate(::WebKitWebView*, WebKitNavigationAction* action, void* self) {
  // window.open: the page gets no window (null), the address goes where links go.
  auto* me = static_cast<WebKitView*>(self);
  if (!me->kept_origin_.empty())
    me->Elsewhere(RequestUri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

void WebKitView::AddUserScript(const std::string& source, const std::string& origin) {
  AddScript(bridge_scripts::OnlyInOrigin(source, origin), origin, false, nullptr);
}

void WebKitView::AddScript(const std::string& source, const std::string& origin, bool at_start,
                           const char* world) {
  // WebKit's allow-list patterns carry no port, so each script checks the full origin itself.
  std::string pattern;
  if (auto scheme_end = origin.find("://"); scheme_end != std::string::npos) {
    std::string host = origin.substr(scheme_end + 3);
    if (auto colon = host.rfind(':'); colon != std::string::npos) host = host.substr(0, colon);
    pattern = origin.substr(0, scheme_end) + "://" + host + "/*";
  }
  const gchar* allow[] = {pattern.c_str(), nullptr};
  const gchar* const* allowed = pattern.empty() ? nullptr : allow;
  const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  const auto when = at_start ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                             : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
  WebKitUserScript* script =
      world
          ? webkit_user_script_new_for_world(source.c_str(), frames, when, world, allowed, nullptr)
          : webkit_user_script_new(source.c_str(), frames, when, allowed, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
  webkit_user_script_unref(script);
}

void WebKitView::Place(WebViewLayer layer) {
  if (placed_ && layer == layer_) return;
  Unplace();
  layer_ = layer;
  if (layer == WebViewLayer::Base)
    gtk_overlay_set_child(overlay_, GTK_WIDGET(view_));
  else
    gtk_overlay_add_overlay(overlay_, GTK_WIDGET(view_));
  placed_ = true;
  if (!draw_while_hidden_) return;
  if (!cover_) {
    // The window's own background, as a view taken out of the window would leave.
    cover_ = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    gtk_widget_add_css_class(cover_, "background");
    gtk_widget_set_can_target(cover_, FALSE);
  }
  // Right above the view and below every layer that came before or comes after it.
  gtk_widget_insert_after(cover_, GTK_WIDGET(overlay_), GTK_WIDGET(view_));
  gtk_widget_set_visible(cover_, !visible_);
}

void WebKitView::Unplace() {
  if (!placed_) return;
  placed_ = false;
  if (cover_ && gtk_widget_get_parent(cover_) == GTK_WIDGET(overlay_))
    gtk_overlay_remove_overlay(overlay_, cover_);
  GtkWidget* widget = GTK_WIDGET(view_);
  if (gtk_widget_get_parent(widget) != GTK_WIDGET(overlay_)) return;
  if (gtk_overlay_get_child(overlay_) == widget)
    gtk_overlay_set_child(overlay_, nullptr);
  else
    gtk_overlay_remove_overlay(overlay_, widget);
}

void WebKitView::SetMargins(int left, int top, int right, int bottom) {
  GtkWidget* widget = GTK_WIDGET(view_);
  gtk_widget_set_margin_start(widget, left);
  gtk_widget_set_margin_top(widget, top);
  gtk_widget_set_margin_end(widget, right);
  gtk_widget_set_margin_bottom(widget, bottom);
  if (cover_) {
    gtk_widget_set_margin_start(cover_, left);
    gtk_widget_set_margin_top(cover_, top);
    gtk_widget_set_margin_end(cover_, right);
    gtk_widget_set_margin_bottom(cover_, bottom);
  }
}

void WebKitView::SetVisibility(bool visible) {
  visible_ = visible;
  GtkWidget* widget = GTK_WIDGET(view_);
  if (draw_while_hidden_) {
    // Still mapped and drawn into every frame of the window, so WebKit counts the page as shown
    // and goes on with its frames (it draws the next only once the window has taken the last);
    // an opaque cover above it hides it. Opacity would hide it too, but at 0 GTK leaves the
    // widget out of the frames, and below 1 it composes the whole page apart every frame.
    gtk_widget_set_visible(widget, TRUE);
    if (cover_) gtk_widget_set_visible(cover_, !visible);
    gtk_widget_set_can_target(widget, visible);
  } else {
    gtk_widget_set_visible(widget, visible);
  }
  gtk_widget_set_focusable(widget, visible);
  if (visible) {
    // The page gets the keys from the moment it shows, without a click into it first.
    gtk_widget_grab_focus(widget);
    OpenInspector();
    return;
  }
  if (GtkRoot* root = gtk_widget_get_root(widget)) {
    GtkWidget* focus = gtk_root_get_focus(root);
    if (focus && (focus == widget || gtk_widget_is_ancestor(focus, widget)))
      gtk_root_set_focus(root, nullptr);
  }
}

void WebKitView::LoadURL(const std::string& url) {
  warming_ = false;
  webkit_web_view_load_uri(view_, url.c_str());
}

void WebKitView::WarmUp() {
  // The process starts for the first load; an empty page starts it now. Placed in the window
  // (under its cover) the view also sets up its drawing, so the page's first frame finds that
  // done too. The page's own load later reuses the process.
  warmed_ = true;
  warming_ = true;
  webkit_web_view_load_uri(view_, "about:blank");
}

void WebKitView::WhenPresented(std::function<void()> done) {
  webkit_web_view_call_async_javascript_function(
      view_, kTwoFramesScript, -1, nullptr, bridge_scripts::kWorld, nullptr, cancellable_,
      &WebKitView::OnFramesRan, new FramesWait{this, std::move(done)});
}

void WebKitView::OnFramesRan(GObject* view, GAsyncResult* result, void* data) {
  std::unique_ptr<FramesWait> wait(static_cast<FramesWait*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;  // the view is gone
  }
  if (error) {
    // The document or its process went before it drew: nothing more will come of this page.
    Log::Info("WebView " + wait->view->receiver_ + ": no frame presented (" + error->message + ")");
    g_error_free(error);
  }
  wait->view->AfterNextPaint(std::move(wait->done));
}

void WebKitView::AfterNextPaint(std::function<void()> done) {
  after_paint_.push_back(std::move(done));
  if (paint_handler_) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view_));
  if (!clock) {
    // Not in a window that draws: there is no paint to wait for.
    auto calls = std::move(after_paint_);
    after_paint_.clear();
    for (auto& call : calls) call();
    return;
  }
  paint_clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  paint_handler_ =
      g_signal_connect(clock, "after-paint", G_CALLBACK(&WebKitView::OnAfterPaint), this);
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

void WebKitView::OnAfterPaint(GdkFrameClock* clock, void* self) {
  auto* me = static_cast<WebKitView*>(self);
  g_signal_handler_disconnect(clock, me->paint_handler_);
  me->paint_handler_ = 0;
  g_clear_object(&me->paint_clock_);
  auto calls = std::move(me->after_paint_);
  me->after_paint_.clear();
  // A call may end this view: nothing of it is touched after the first.
  for (auto& call : calls) call();
}

void WebKitView::EvaluateJS(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebKitView::OnScriptMessage(void*, void* value, void* self) {
  auto* me = static_cast<WebKitView*>(self);
  JSCValue* js = JSC_VALUE(value);
  GString_ text(jsc_value_to_string(js));
  const char* uri = webkit_web_view_get_uri(me->view_);
  me->events_.OnBackendMessage(text ? text.get() : "", uri ? uri : "");
}

void WebKitView::OnScriptNote(void*, void* value, void* self) {
  auto* me = static_cast<WebKitView*>(self);
  GString_ text(jsc_value_to_string(JSC_VALUE(value)));
  me->events_.OnBackendNote(text ? text.get() : "");
}

int WebKitView::OnContextMenu(::WebKitWebView*, void*, void*, void* self) {
  // Outside developer mode the page gets no menu of reload, back and inspect.
  return static_cast<WebKitView*>(self)->developer_ ? FALSE : TRUE;
}

void WebKitView::OnLoadChanged(::WebKitWebView* view, int event, void* self) {
  auto* me = static_cast<WebKitView*>(self);
  if (me->warming_) return;  // the empty page of WarmUp
  if (event == WEBKIT_LOAD_STARTED) me->load_failed_ = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A load that failed has already been reported as an error, not as a finished page.
  if (me->load_failed_) return;
  const char* uri = webkit_web_view_get_uri(view);
  me->events_.OnBackendLoaded(uri ? uri : "");
}

int WebKitView::OnLoadFailed(::WebKitWebView*, int, char* uri, GError* error, void* self) {
  auto* me = static_cast<WebKitView*>(self);
  const std::string where = uri ? uri : "";
  if (me->warming_ || (me->warmed_ && where == "about:blank")) return TRUE;  // WarmUp's page
  me->load_failed_ = true;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    // Another navigation took over, or the view turned this one away (already logged); neither
    // is a failure of the page.
    auto& away = me->turned_away_;
    if (auto it = std::find(away.begin(), away.end(), where); it != away.end())
      away.erase(it);
    else
      Log::Info("WebView " + me->receiver_ + ": load of " + where + " interrupted");
    return FALSE;
  }
  me->events_.OnBackendError(std::string(error ? error->message : "load failed") + " (" + where +
                             ")");
  // No error page of WebKit's: its own load would end as a finished page of the same address,
  // reported as loaded right after the error. The owner reports the failure itself.
  return TRUE;
}

void WebKitView::OnProcessTerminated(::WebKitWebView*, int reason, void* self) {
  auto* me = static_cast<WebKitView*>(self);
  const std::string what = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                           : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                               ? "ended (out of memory)"
                               : "ended";
  if (me->warming_) {
    // The page's own load starts another.
    Log::Info("WebView " + me->receiver_ + ": the warmed web process " + what);
    return;
  }
  me->events_.OnBackendTerminated(what);
}

}  // namespace tobble
