#pragma once

#include <array>
#include <functional>
#include <string>

#include "engine/engine.h"

namespace tobble {

// How the dialog's web view is set up: no message, error or load callbacks.
struct DialogWebViewOptions {
  bool transparent = false;
  std::string userAgent;  // empty: the platform's own
  bool modernEngine = true;
};

// The web view that shows a page over the game inside the WebView dialog.
class DialogWebView {
 public:
  virtual ~DialogWebView() = default;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void SetVisibility(bool visible) = 0;
  // Distances from the screen edges in pixels: left, top, right, bottom.
  virtual void SetMargins(int left, int top, int right, int bottom) = 0;
};

// Builds the dialog web view on `host` (a fresh scene object) and returns it; what it returns
// lives as long as `host`. The web view facility installs the real one; without it a headless
// web view that only keeps its state is used.
using DialogWebViewFactory =
    std::function<DialogWebView*(GameObject& host, const DialogWebViewOptions& options)>;
void SetDialogWebViewFactory(DialogWebViewFactory factory);
DialogWebView* CreateDialogWebView(GameObject& host, const DialogWebViewOptions& options);

// Keeps what it was asked to show; stands in wherever no real web view can exist.
class HeadlessDialogWebView : public ComponentOf<HeadlessDialogWebView>, public DialogWebView {
 public:
  static constexpr const char* kTypeName = "HeadlessDialogWebView";

  DialogWebViewOptions options;
  std::string url;
  bool visible = false;
  std::array<int, 4> margins{0, 0, 0, 0};

  void LoadURL(const std::string& u) override { url = u; }
  void SetVisibility(bool v) override { visible = v; }
  void SetMargins(int left, int top, int right, int bottom) override {
    margins = {left, top, right, bottom};
  }
};

}  // namespace tobble
