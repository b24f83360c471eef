// A probe of the test copy of the shell: once the page is visible and the file named by
// TOBBLE_PROBE_RELOAD exists, it presses the page's own Restart button (its ReturnTitle
// command), so that a test can restart the scene of a running shell from outside. While a
// dialog is shown and the file named by TOBBLE_PROBE_DIALOG_BUTTON exists, it presses the
// dialog's button (the scene wires it to DialogManager.hide).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/log.h"
#include "engine/engine.h"
#include "platform/webview/web_view_object.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/foundation/boot_report.h"

namespace {

class ReloadProbe : public tobble::ComponentOf<ReloadProbe> {
 public:
  static constexpr const char* kTypeName = "ReloadProbe";

  void Update() override {
    PressDialogButton();
    const char* trigger = std::getenv("TOBBLE_PROBE_RELOAD");
    if (!trigger || !tobble::BootReport::Has("page visible")) return;
    std::error_code ec;
    if (!std::filesystem::remove(trigger, ec)) return;  // not asked (or asked already)
    tobble::GameObject* object = engine().Find("MainWebViewObject");
    auto* view = object ? object->GetComponent<tobble::WebViewObject>() : nullptr;
    if (!view) return tobble::Log::Info("ReloadProbe: no web view to press Restart in");
    tobble::Log::Info("ReloadProbe: pressing the page's Restart button");
    view->EvaluateJS("document.querySelector('[data-cmd=\"ReturnTitle\"]').click();");
  }

 private:
  static void PressDialogButton() {
    const char* trigger = std::getenv("TOBBLE_PROBE_DIALOG_BUTTON");
    auto* dialogs = tobble::DialogManager::Existing();
    if (!trigger || !dialogs || !dialogs->IsShown()) return;
    std::error_code ec;
    if (!std::filesystem::remove(trigger, ec)) return;
    tobble::Log::Info("ReloadProbe: pressing the button of dialog " + dialogs->CodeLabel());
    dialogs->hide();
  }
};

}  // namespace

void RegisterReloadProbe(tobble::ComponentRegistry& registry) {
  registry.Register<ReloadProbe>();
}
