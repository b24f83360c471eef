#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/login_json.h"
#include "boot/game_state.h"
#include "dialogs/boot_actions.h"
#include "engine/routine.h"
#include "foundation/locale.h"
#include "foundation/release_target.h"
#include "foundation/settings_table.h"
#include "foundation/singleton_component.h"

namespace tobble {

class Canvas;
class Toggle;
class WebViewManager;

// The boot orchestrator: runs the boot from the splash to the running page, owns the splash and
// loading screens and the scene reload, and in development builds switches release targets.
// Other services read the release target and the per-target settings from it; its
// process-wide fields outlive scene reloads.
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
  ComponentRef<WebViewManager> mainWebView;
  ComponentRef<Canvas> maintenanceCanvas;
  int FPS = 30;
  ComponentRef<Canvas> splash;
  ComponentRef<Canvas> loadCanvas;
  double timer = 0;

  void Configure(const SettingsReader& settings) override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  // The boot routine, started when the component starts.
  Routine BootRoutine();
  // Logs in with an empty id (a new user).
  Routine NewLogin();
  void ReloadScene();
  void InternetReachable(int errorcode);
  void ChangeWebView(bool visible);
  void ChangeEnvironment(int env);
  void ShowVennicLogo();
  void ShowLoading();
  void HideVennicLogOrLoading();
  static Locale GetLocale();

 protected:
  void OnAwake() override;

 private:
  void FindSceneObjects();
  void SelectDevelopmentTarget();
  // `--server URL` replaces the current target's ApiURL row with URL and its AppURL row with URL/.
  void ApplyServerOverride();
  // The stored id deciphered; an unreadable one is dropped so the boot logs in as a new user.
  std::string ReadStoredUuid();
  Routine GateOn(GameState wanted, int errorcode);
  GameStateCallback StoreState();

  // What the dialogs' buttons reach: reload, a new login, the main web view.
  struct Actions : BootActions {
    explicit Actions(GameController& gc) : gc(gc) {}
    void ReloadScene() override { gc.ReloadScene(); }
    void NewLogin() override { gc.StartRoutine(gc.NewLogin()); }
    void ChangeWebView(bool visible) override { gc.ChangeWebView(visible); }
    GameController& gc;
  };
  std::unique_ptr<Actions> actions_;
  bool ready_ = false;
  std::array<ComponentRef<Toggle>, 4> toggles_;
  static inline std::atomic<std::shared_ptr<const std::string>> group_;
};

}  // namespace tobble
