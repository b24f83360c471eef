#pragma once

#include "engine/component.h"
#include "platform/webview/web_view_object.h"
#include "shell/dialogs/dialog_web_view.h"

namespace tobble {

// The dialog's web page on the engine's web view: a layer above the dialog canvas, placed by
// the dialog's margins.
class DialogPageView : public ComponentOf<DialogPageView>, public DialogWebView {
 public:
  static constexpr const char* kTypeName = "DialogPageView";

  void Attach(WebViewObject& view) { view_ = &view; }
  WebViewObject* view() const { return view_.get(); }

  void LoadURL(const std::string& url) override;
  void SetVisibility(bool visible) override;
  void SetMargins(int left, int top, int right, int bottom) override;

 private:
  ComponentRef<WebViewObject> view_;
};

// Makes the dialog component build its web view with DialogPageView from now on.
void InstallDialogPageViews();

}  // namespace tobble
