// The fixture and helpers shared by the content installation suites.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "platform/preferences.h"
#include "shell/foundation/game_state.h"

namespace tobble::testing {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

inline const std::vector<GameState> kReported = {GameState::RoadAssetBundle};

inline std::string Stored(const fs::path& data, const std::string& key) {
  ScopedPreferences prefs(data / "preferences.db");
  return prefs.get().GetString(key);
}

class InstallationTest : public ContentTest {};

}  // namespace tobble::testing
