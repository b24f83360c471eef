/*
 * Reads ad, URL, target and frame rate settings and applies them on awake. Configure must run
 * before OnAwake, whose server override edits the rows Configure loaded. The group is separate
 * state, published as an immutable shared string.
 */
#include "boot/game_controller.h"

#include "engine/app_settings.h"

namespace tobble {
namespace {

Environment ReadTable(const SettingsReader& s, const char* key) {
  auto rows = s.GetJson(key, nlohmann::json::value_t::array, nlohmann::json::array());
  try {
    return EnvironmentFromJson(rows);
  } catch (const std::invalid_argument& e) {
    // Nothing is returned after this, so Fail must not come back.
    s.Fail(key, e.what());
  }
}

// Changes each row with a matching key; without a match the table stays as it was.
void ReplaceRow(Environment& table, const std::string& key, const std::string& value) {
  for (auto& row : table.list)
    if (row.Key == key) row.Value = value;
}

}  // namespace

std::shared_ptr<const std::string> GameController::group() { return group_.load(); }

// Swaps in a new string rather than editing the old, so a pointer obtained from group() keeps its
// text.
void GameController::SetGroup(std::string group) {
  group_.store(std::make_shared<const std::string>(std::move(group)));
}

void GameController::Configure(const SettingsReader& s) {
  AdMobAppIDAndroid = ReadTable(s, "AdMobAppIDAndroid");
  InterstitialAdUnitIDAndroid = ReadTable(s, "InterstitialAdUnitIDAndroid");
  RewardedVideoAdUnitIDAndroid = ReadTable(s, "RewardedVideoAdUnitIDAndroid");
  AdMobAppIDIphone = ReadTable(s, "AdMobAppIDIphone");
  InterstitialAdUnitIDIphone = ReadTable(s, "InterstitialAdUnitIDIphone");
  RewardedVideoAdUnitIDIphone = ReadTable(s, "RewardedVideoAdUnitIDIphone");
  AppURL = ReadTable(s, "AppURL");
  ApiURL = ReadTable(s, "ApiURL");
  try {
    Target = ReleaseTargetFromName(s.GetString("Target", "develop"));
  } catch (const std::invalid_argument& e) {
    s.Fail("Target", e.what());
  }
  FPS = s.GetInt("FPS", FPS);
}

void GameController::ApplyServerOverride() {
  std::string server = AppSettings::Current().GetString("server");
  if (server.empty()) return;
  ReplaceRow(ApiURL, ToName(Target), server);
  // Only the current target's rows change: "host:80" gives ApiURL "host:80" and AppURL "host:80/".
  ReplaceRow(AppURL, ToName(Target), server + "/");
}

void GameController::OnAwake() {
  // The boot sequence itself lands with the boot subsystem; until then the controller only
  // serves its settings.
  engine().time().targetFrameRate = FPS;
  state = GameState::Init;
  ApplyServerOverride();
}

}  // namespace tobble
