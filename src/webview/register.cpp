/*
 * Registers the web view components and, in the same call, installs the dialog page views, so
 * callers need no second step.
 */
#include "webview/register.h"

#include "engine/webview/web_view_object.h"
#include "webview/dialog_page_view.h"
#include "webview/web_view_manager.h"

namespace tobble {

void RegisterWebViewComponents(ComponentRegistry& registry) {
  registry.Register<WebViewManager>();
  registry.Register<WebViewObject>();
  registry.Register<DialogPageView>();
  InstallDialogPageViews();
}

}  // namespace tobble
