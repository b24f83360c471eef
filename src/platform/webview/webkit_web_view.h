#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/webview/web_view_backend.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkOverlay GtkOverlay;
typedef struct _GtkWidget GtkWidget;
typedef struct _GError GError;
typedef struct _GCancellable GCancellable;
typedef struct _GdkFrameClock GdkFrameClock;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitNavigationAction WebKitNavigationAction;

namespace tobble {

class GameWindow;

// A WebKitGTK 6.0 view placed in the game window's overlay. Page messages come through a
// script message handler named after the receiver, registered in a script world of its own
// (bridge_scripts.h), and are delivered from the main context.
class WebKitView : public WebViewBackend {
 public:
  WebKitView(WebViewEvents& events, GameWindow& window);
  ~WebKitView() override;
  WebKitView(const WebKitView&) = delete;
  WebKitView& operator=(const WebKitView&) = delete;

  void Init(const WebViewOptions& options, const std::string& receiver) override;
  void SetMargins(int left, int top, int right, int bottom) override;
  void SetVisibility(bool visible) override;
  void LoadURL(const std::string& url) override;
  void EvaluateJS(const std::string& script) override;
  void AddUserScript(const std::string& source, const std::string& origin) override;
  void OpenBridge(const std::string& origin) override;
  void KeepToOrigin(const std::string& origin) override;
  void WarmUp() override;
  void WhenPresented(std::function<void()> done) override;
  void AfterNextPaint(std::function<void()> done) override;

  ::WebKitWebView* view() const { return view_; }

 private:
  void OpenInspector();
  static void OnScriptMessage(void* manager, void* value, void* self);
  static void OnScriptNote(void* manager, void* value, void* self);
  static int OnContextMenu(::WebKitWebView* view, void* menu, void* hit, void* self);
  static void OnLoadChanged(::WebKitWebView* view, int event, void* self);
  static int OnLoadFailed(::WebKitWebView* view, int event, char* uri, GError* error, void* self);
  static void OnProcessTerminated(::WebKitWebView* view, int reason, void* self);
  static int OnDecidePolicy(::WebKitWebView* view, WebKitPolicyDecision* decision, int type,
                            void* self);
  static GtkWidget* OnCreate(::WebKitWebView* view, WebKitNavigationAction* action, void* self);
  static void OnFramesRan(GObject* view, GAsyncResult* result, void* wait);
  static void OnAfterPaint(GdkFrameClock* clock, void* self);
  // Turns the page away from `url`: nothing of it is loaded, the events hear of it.
  void Elsewhere(const std::string& url);
  void Place(WebViewLayer layer);
  void Unplace();
  void AddScript(const std::string& source, const std::string& origin, bool at_start,
                 const char* world);

  WebViewEvents& events_;
  GtkOverlay* overlay_ = nullptr;
  ::WebKitWebView* view_ = nullptr;
  std::string receiver_;
  WebViewLayer layer_ = WebViewLayer::Overlay;
  bool placed_ = false;
  bool bridge_open_ = false;
  bool developer_ = false;
  bool load_failed_ = false;
  bool draw_while_hidden_ = false;
  bool visible_ = false;
  bool inspector_wanted_ = false;         // --devtools: opened when the page first shows
  GtkWidget* cover_ = nullptr;            // over the view while it is hidden (drawWhileHidden)
  std::string kept_origin_;               // empty: the top frame may go anywhere
  std::vector<std::string> turned_away_;  // addresses Elsewhere stopped, their end not yet seen
  bool warmed_ = false;                   // WarmUp ran
  bool warming_ = false;                  // the empty page of WarmUp is the one loading
  GCancellable* cancellable_ = nullptr;   // the frame waits in the page; cancelled at the end
  GdkFrameClock* paint_clock_ = nullptr;
  unsigned long paint_handler_ = 0;
  std::vector<std::function<void()>> after_paint_;  // called at the next paint
};

}  // namespace tobble
