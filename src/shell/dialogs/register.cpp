/*
 * Makes the dialog components known to the registry and ties the scene's hide action to the
 * DialogManager.
 */
#include "shell/dialogs/register.h"

#include "platform/ui/ui_actions.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/dialog_web_view.h"
#include "shell/dialogs/internal/dialog_preview.h"
#include "shell/dialogs/localize_item.h"

namespace tobble {
void RegisterDialogComponents(ComponentRegistry& registry) {
  registry.Register<DialogManager>();
  registry.Register<LocalizeItem>();
  registry.Register<DialogPreview>();
  registry.Register<HeadlessDialogWebView>();
  // The instance is looked up when the button is pressed, not here, so registration can run before
  // a manager exists.
  UiActions::Register(DialogManager::kHideAction,
                      [](const nlohmann::json&) { DialogManager::Instance().hide(); });
}
}  // namespace tobble
