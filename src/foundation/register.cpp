/*
 * Adds GameData to the registry that the caller passes in.
 */
#include "foundation/register.h"

#include "foundation/game_data.h"

namespace tobble {
void RegisterFoundationComponents(ComponentRegistry& registry) {
  registry.Register<GameData>();
}
}  // namespace tobble
