/*
 * Keeps one GameData across scene reloads through a cached reference that instance() fills on
 * demand and Awake() checks.
 */
#include "shell/foundation/game_data.h"

#include <stdexcept>

namespace tobble {

GameData* GameData::instance() {
  if (auto* live = instance_.get()) return live;
  if (auto* engine = Engine::CurrentOrNull()) instance_ = engine->FindFirstComponent<GameData>();
  return instance_.get();
}

GameData& GameData::Require() {
  if (auto* g = instance()) return *g;
  throw std::runtime_error("the scene has no GameData object");
}

void GameData::Awake() {
  if (instance() != this) {
    engine().Destroy(gameObject());
    return;
  }
  engine().DontDestroyOnLoad(gameObject());
}

void GameData::OnDestroy() {
  // A duplicate destroyed from Awake() must leave the reference to the surviving object alone.
  if (instance_.get() == this) instance_.reset();
}

}  // namespace tobble
