#pragma once

#include <string>
#include <vector>

#include "platform/webview/web_view_backend.h"

namespace tobble {

// A web view without a display: it keeps every request in order and lets a test play the
// page's part (messages, finished and failed loads).
class HeadlessWebView : public WebViewBackend {
 public:
  explicit HeadlessWebView(WebViewEvents& events) : events_(events) {}

  void Init(const WebViewOptions& options, const std::string& receiver) override;
  void SetMargins(int left, int top, int right, int bottom) override;
  void SetVisibility(bool visible) override;
  void LoadURL(const std::string& url) override;
  void EvaluateJS(const std::string& script) override;
  void AddUserScript(const std::string& source, const std::string& origin) override;
  void OpenBridge(const std::string& origin) override;
  void KeepToOrigin(const std::string& origin) override;
  // Without a display every frame counts as presented at once.
  void WarmUp() override { warmed_ = true; }
  void WhenPresented(std::function<void()> done) override { done(); }
  void AfterNextPaint(std::function<void()> done) override { done(); }

  // The page's side. A message comes from the current document unless `source_uri` is given.
  void DeliverMessage(const std::string& text);
  void DeliverMessageFrom(const std::string& text, const std::string& source_uri);
  // A note of the page's top frame (a console line, an error), as the WebKit view passes it on.
  void DeliverNote(const std::string& json);
  // Finishes loading `url` (the last requested one when empty): it becomes the current document.
  void FinishLoad(const std::string& url = "");
  void FailLoad(const std::string& error);
  // The page takes its top frame to `url`: once the view keeps to an origin, an address of
  // another one is turned away as the WebKit view does; otherwise it loads (FinishLoad).
  void Navigate(const std::string& url);
  // window.open or a link with a target: never a window, always turned away when kept.
  void OpenWindow(const std::string& url);
  // The web process ends: "crashed" or "ended (out of memory)".
  void Terminate(const std::string& reason);

  struct Margins {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Margins&) const = default;
  };
  struct UserScript {
    std::string source;
    std::string origin;
  };

  bool initialized() const { return initialized_; }
  bool warmed() const { return warmed_; }
  const WebViewOptions& options() const { return options_; }
  const std::string& receiver() const { return receiver_; }
  bool visible() const { return visible_; }
  const std::vector<bool>& VisibilityChanges() const { return visibility_changes_; }
  const Margins& margins() const { return margins_; }
  const std::vector<std::string>& LoadedUrls() const { return loads_; }
  const std::vector<std::string>& scripts() const { return scripts_; }
  // Visibility changes and scripts in the order they came: "visible", "hidden", "eval:<script>".
  const std::vector<std::string>& journal() const { return journal_; }
  const std::vector<UserScript>& UserScripts() const { return user_scripts_; }
  // The origin whose frames may send, once the bridge is open; empty before.
  const std::string& BridgeOrigin() const { return bridge_origin_; }
  // The origin the top frame keeps to; empty before KeepToOrigin.
  const std::string& KeptOrigin() const { return kept_origin_; }
  const std::string& CurrentUrl() const { return current_url_; }
  void ClearRecords();

 private:
  WebViewEvents& events_;
  bool initialized_ = false;
  bool warmed_ = false;
  WebViewOptions options_;
  std::string receiver_;
  bool visible_ = false;
  std::vector<bool> visibility_changes_;
  Margins margins_;
  std::vector<std::string> loads_;
  std::vector<std::string> scripts_;
  std::vector<std::string> journal_;
  std::vector<UserScript> user_scripts_;
  std::string bridge_origin_;
  std::string kept_origin_;
  std::string current_url_;
};

}  // namespace tobble
