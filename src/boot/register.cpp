/*
 * Registers the GameController component type with the registry it is handed.
 */
#include "boot/register.h"

#include "boot/game_controller.h"

namespace tobble {
void RegisterBootComponents(ComponentRegistry& registry) { registry.Register<GameController>(); }
}  // namespace tobble
