/*
 * Registers the page's component types, then installs the dialog factory, which adds two of them
 * to a dialog's object.
 */
#include "shell/page/register.h"

#include "platform/webview/web_view_object.h"
#include "shell/page/internal/dialog_page_view.h"
#include "shell/page/web_view_manager.h"

namespace tobble {

void RegisterWebViewComponents(ComponentRegistry& registry) {
  registry.Register<WebViewManager>();
  registry.Register<WebViewObject>();
  registry.Register<DialogPageView>();
  InstallDialogPageViews();
}

}  // namespace tobble
