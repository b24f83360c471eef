/*
 * Adds the dialog component types to the given registry and binds DialogManager's hide action. The
 * action ignores its JSON argument and looks up the DialogManager instance only when it runs.
 */
#include "dialogs/register.h"

#include "dialogs/dialog_manager.h"
#include "dialogs/dialog_preview.h"
#include "dialogs/dialog_web_view.h"
#include "dialogs/localize_item.h"
#include "engine/ui/ui_actions.h"

namespace tobble {
void RegisterDialogComponents(ComponentRegistry& registry) {
  registry.Register<DialogManager>();
  registry.Register<LocalizeItem>();
  registry.Register<DialogPreview>();
  registry.Register<HeadlessDialogWebView>();
  UiActions::Register(DialogManager::kHideAction,
                      [](const nlohmann::json&) { DialogManager::Instance().hide(); });
}
}  // namespace tobble
