#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tobble {

// Where a web view sits in the game window: the base layer under every canvas (the main game
// page) or a layer above what is already there (the dialog page).
enum class WebViewLayer { Base, Overlay };

struct WebViewOptions {
  bool transparent = false;
  std::string userAgent;  // empty: the engine's default
  WebViewLayer layer = WebViewLayer::Overlay;
  // Developer mode: the inspector and the default context menu are there, and the page's
  // console lines and uncaught errors come back as notes. Off: neither menu nor inspector.
  bool developer = false;
  bool openInspector = false;  // shows the inspector as the view starts (developer mode only)
  // Hidden, the view stays in the window, under a cover of the window's background and deaf to
  // input, so its page goes on drawing frames (requestAnimationFrame runs). Otherwise a hidden
  // view is taken out of the window and its page draws nothing.
  bool drawWhileHidden = false;
  // The languages the page is read in, most preferred first, as language tags ("ja-JP"): what
  // navigator.language and Accept-Language say. WebKit keeps one list for all views of the
  // process. Empty: left as it is.
  std::vector<std::string> languages;
};

// What a backend reports; the component turns these into the host's callbacks.
class WebViewEvents {
 public:
  virtual ~WebViewEvents() = default;
  // `source_uri` is the address of the document that sent the message.
  virtual void OnBackendMessage(const std::string& text, const std::string& source_uri) = 0;
  virtual void OnBackendError(const std::string& error) = 0;
  virtual void OnBackendLoaded(const std::string& url) = 0;
  // A note of the page's top frame as JSON text: {"kind": "console"|"error", "level", "text",
  // "source", "line"} or {"kind": "refused", "origin"}.
  virtual void OnBackendNote(const std::string& json) = 0;
  // The page tried to take its top frame to `url` of another origin than the one the view keeps
  // to, or to open a window on `url`; nothing was loaded (KeepToOrigin).
  virtual void OnBackendElsewhere(const std::string& url) = 0;
  // The page's web process ended (it crashed, or was ended for its memory); the view shows
  // nothing until the next load. `reason` says which, for the log.
  virtual void OnBackendTerminated(const std::string& reason) = 0;
};

// One embedded browser view. The WebKitGTK backend draws into the game window; the headless
// backend records what it is asked, for tests and windowless runs.
class WebViewBackend {
 public:
  virtual ~WebViewBackend() = default;
  virtual void Init(const WebViewOptions& options, const std::string& receiver) = 0;
  virtual void SetMargins(int left, int top, int right, int bottom) = 0;
  virtual void SetVisibility(bool visible) = 0;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void EvaluateJS(const std::string& script) = 0;
  // Runs `source` at the end of loading every top-level document of `origin` (scheme, host
  // and port, as a browser writes it: "http://localhost:50000").
  virtual void AddUserScript(const std::string& source, const std::string& origin) = 0;
  // Lets frames of `origin` (and only those) send messages to the receiver named at Init:
  // window.NativeHost in every top document of `origin` from its start on (bridge_scripts.h).
  // Called once, before the first load.
  virtual void OpenBridge(const std::string& origin) = 0;
  // From now on the top frame shows documents of `origin` only: a navigation of the top frame
  // to another origin (a link, a script, a redirect), or to a scheme no view loads, and every
  // new window are not loaded but reported (OnBackendElsewhere); the page stays as it was.
  // Frames inside the page are not concerned.
  virtual void KeepToOrigin(const std::string& origin) = 0;
  // Starts the view's web process on an empty page (after Init, before the first LoadURL), so
  // the first load does not wait for the process to start. Nothing of that page is reported.
  virtual void WarmUp() = 0;
  // Calls `done` once the page has presented a frame drawn after this call and the window has
  // painted it, or once the page can present none (its document or process went).
  virtual void WhenPresented(std::function<void()> done) = 0;
  // Calls `done` after the window's next paint.
  virtual void AfterNextPaint(std::function<void()> done) = 0;
};

}  // namespace tobble
