/*
 * Lets a dialog drive a WebViewObject through the DialogWebView interface. The installed factory
 * adds both components to the dialog's host object and attaches one to the other. Calls are passed
 * on, or dropped when the view is gone.
 */
#include "shell/page/internal/dialog_page_view.h"

#include "engine/engine.h"
#include "shell/page/internal/page_language.h"

namespace tobble {

void DialogPageView::LoadURL(const std::string& url) {
  if (auto* v = view_.get()) v->LoadURL(url);
}

void DialogPageView::SetVisibility(bool visible) {
  if (auto* v = view_.get()) v->SetVisibility(visible);
}

void DialogPageView::SetMargins(int left, int top, int right, int bottom) {
  if (auto* v = view_.get()) v->SetMargins(left, top, right, bottom);
}

void InstallDialogPageViews() {
  SetDialogWebViewFactory([](GameObject& host, const DialogWebViewOptions& o) -> DialogWebView* {
    auto& view = host.AddComponent<WebViewObject>();
    WebViewOptions options;
    options.transparent = o.transparent;
    options.userAgent = o.userAgent;
    options.layer = WebViewLayer::Overlay;
    options.languages = {CurrentPageLanguageTag()};
    // The callbacks are left empty, so this view reports no messages, loads or errors to the
    // dialog code here.
    view.Init({}, options);
    auto& page = host.AddComponent<DialogPageView>();
    page.Attach(view);
    // The component was added to the host object; the caller gets a plain pointer to it, not
    // ownership.
    return &page;
  });
}

}  // namespace tobble
