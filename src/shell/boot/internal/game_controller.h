#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "engine/routine.h"
#include "shell/dialogs/boot_actions.h"
#include "shell/foundation/game_state.h"
#include "shell/foundation/locale.h"
#include "shell/foundation/login_json.h"
#include "shell/foundation/release_target.h"
#include "shell/foundation/session.h"
#include "shell/foundation/settings_table.h"
#include "shell/foundation/singleton_component.h"

namespace tobble {

class Canvas;
class Toggle;
class WebViewManager;

// The boot orchestrator: runs the boot from the splash to the running page, owns the splash and
// loading screens and the scene reload, and in development builds switches release targets.
// It fills the session's release target and per-target tables, which the other services read
// there; the session outlives scene reloads.
class GameController : public SingletonComponent<GameController> {
 public:
  static constexpr const char* kTypeName = "GameController";

  GameState state = GameState::Init;
  // The release target and the per-target tables live in the session (Configure fills them
  // from the scene); these read them there.
  ReleaseTarget Target() const;
  TargetTables& tables();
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
  Routine GateOn(GameState wanted, int errorcode);
  GameStateCallback StoreState();

  // What the dialogs' buttons and the page reach: reload, a new login, the screens.
  struct Actions : BootActions {
    explicit Actions(GameController& gc) : gc(gc) {}
    void ReloadScene() override { gc.ReloadScene(); }
    void NewLogin() override { gc.StartRoutine(gc.NewLogin()); }
    void ChangeWebView(bool visible) override { gc.ChangeWebView(visible); }
    void HideVennicLogOrLoading() override { gc.HideVennicLogOrLoading(); }
    GameController& gc;
  };
  std::unique_ptr<Actions> actions_;
  std::optional<ScopedBootActions> actions_installed_;  // from the start to OnDestroy
  bool ready_ = false;
  std::array<ComponentRef<Toggle>, 4> toggles_;
};

}  // namespace tobble
