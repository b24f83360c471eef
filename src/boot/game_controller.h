#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/login_json.h"
#include "boot/game_state.h"
#include "foundation/release_target.h"
#include "foundation/settings_table.h"
#include "foundation/singleton_component.h"

namespace tobble {

// The boot orchestrator. Other services read the release target and the per-target settings
// from it; its process-wide fields outlive scene reloads.
class GameController : public SingletonComponent<GameController> {
 public:
  static constexpr const char* kTypeName = "GameController";

  // Process-wide fields.
  static inline std::string session_token;
  static inline std::string uuid;
  static inline std::string asset_path = "ab/Android";
  static inline int asset_bundles = 1;
  static inline std::vector<std::string> resources;
  static inline std::optional<LoginJson> login_json;
  // The remote test group: written whole by the cloud services thread, read on the main thread.
  static std::shared_ptr<const std::string> group();
  static void SetGroup(std::string group);

  GameState state = GameState::Init;
  Environment AdMobAppIDAndroid;
  Environment InterstitialAdUnitIDAndroid;
  Environment RewardedVideoAdUnitIDAndroid;
  Environment AdMobAppIDIphone;
  Environment InterstitialAdUnitIDIphone;
  Environment RewardedVideoAdUnitIDIphone;
  Environment AppURL;
  Environment ApiURL;
  ReleaseTarget Target = ReleaseTarget::develop;
  int FPS = 30;
  double timer = 0;

  void Configure(const SettingsReader& settings) override;

 protected:
  void OnAwake() override;

 private:
  // `--server URL` replaces the current target's ApiURL row with URL and its AppURL row with URL/.
  void ApplyServerOverride();
  static inline std::atomic<std::shared_ptr<const std::string>> group_;
};

}  // namespace tobble
