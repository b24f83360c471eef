#include "shell/boot/register.h"

#include "platform/ui/ui_actions.h"
#include "shell/boot/internal/game_controller.h"

namespace tobble {
void RegisterBootComponents(ComponentRegistry& registry) {
  registry.Register<GameController>();
  // The release-target toggles of development builds pass their target's number.
  UiActions::Register("GameController.ChangeEnvironment", [](const nlohmann::json& argument) {
    if (argument.is_number_integer())
      GameController::Instance().ChangeEnvironment(argument.get<int>());
  });
}
}  // namespace tobble
