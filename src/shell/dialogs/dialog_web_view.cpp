/*
 * Creates the dialog's web view with the installed factory, or a headless one when there is none;
 * a factory affects only views created after it is set.
 */
#include "shell/dialogs/dialog_web_view.h"

namespace tobble {
namespace {
// A function-local static exists from its first use, whatever the order of static initialisation.
DialogWebViewFactory& Factory() {
  static DialogWebViewFactory factory;
  return factory;
}
}  // namespace

void SetDialogWebViewFactory(DialogWebViewFactory factory) {
  Factory() = std::move(factory);
}

DialogWebView* CreateDialogWebView(GameObject& host, const DialogWebViewOptions& options) {
  if (Factory()) return Factory()(host, options);
  auto& view = host.AddComponent<HeadlessDialogWebView>();
  view.options = options;
  return &view;
}

}  // namespace tobble
