/*
 * Registers GameData with the component registry the caller passes in.
 */
#include "shell/foundation/register.h"

#include "shell/foundation/game_data.h"

namespace tobble {
void RegisterFoundationComponents(ComponentRegistry& registry) {
  registry.Register<GameData>();
}
}  // namespace tobble
