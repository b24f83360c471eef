#pragma once

#include <string>

namespace tobble {

// Where a web view sits in the game window: the base layer under every canvas (the main game
// page) or a layer above what is already there (the dialog page).
enum class WebViewLayer { Base, Overlay };

struct WebViewOptions {
  bool transparent = false;
  std::string userAgent;  // empty: the engine's default
  WebViewLayer layer = WebViewLayer::Overlay;
};

// What a backend reports; the component turns these into the host's callbacks.
class WebViewEvents {
 public:
  virtual ~WebViewEvents() = default;
  // `source_uri` is the address of the document that sent the message.
  virtual void OnBackendMessage(const std::string& text, const std::string& source_uri) = 0;
  virtual void OnBackendError(const std::string& error) = 0;
  virtual void OnBackendLoaded(const std::string& url) = 0;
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
  // Runs `source` at the end of loading every top-level document whose address starts with
  // `origin` (scheme, host and port).
  virtual void AddUserScript(const std::string& source, const std::string& origin) = 0;
  // The script expression the page calls with one text argument to reach `receiver`.
  virtual std::string PageSendFunction(const std::string& receiver) const = 0;
};

}  // namespace tobble
