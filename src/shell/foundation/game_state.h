#pragma once

#include <functional>

namespace tobble {

// The boot state; every boot step reports one of these through its callback (Init on failure).
enum class GameState { Init, VersionCheck, LoginCheck, RoadAssetBundle, StartGame };

using GameStateCallback = std::function<void(GameState)>;

}  // namespace tobble
