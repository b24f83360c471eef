/*
 * Drives the boot from the splash screen to the running page. Configure fills the session's target
 * and address tables, OnAwake binds the scene objects and settles the target, and Start launches
 * BootRoutine if OnAwake got to its end. The routine hands the services callbacks from StoreState,
 * which write the shared state field, and GateOn holds it until the wanted value arrives. Update
 * watches the same field to bring up the loading screen during a slow boot. ChangeEnvironment
 * saves another target and asks for a scene reload, so that the next OnAwake picks it up.
 */
#include "shell/boot/internal/game_controller.h"

#include "base/log.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "platform/preferences.h"
#include "platform/ui/canvas.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/toggle.h"
#include "shell/api/api_manager.h"
#include "shell/api/stored_id.h"
#include "shell/boot/internal/cloud_setup.h"
#include "shell/content/asset_bundle_manager.h"
#include "shell/dialogs/boot_actions.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/error_code.h"
#include "shell/dialogs/localize_item.h"
#include "shell/foundation/boot_report.h"
#include "shell/foundation/game_data.h"
#include "shell/foundation/preference_keys.h"
#include "shell/page/web_view_manager.h"
#include "shell/sound/sound_manager.h"

namespace tobble {
namespace {

// In the order of ReleaseTarget's numeric values: SelectDevelopmentTarget uses the target as the
// index into the toggles found under these names.
constexpr const char* kToggleNames[4] = {"ToggleDevelop", "ToggleStage", "ToggleRelease",
                                         "ToggleDevcont"};

// A missing key reads as an empty array. No return follows Fail, so this relies on Fail not coming
// back.
Environment ReadTable(const SettingsReader& s, const char* key) {
  auto rows = s.GetJson(key, nlohmann::json::value_t::array, nlohmann::json::array());
  try {
    return EnvironmentFromJson(rows);
  } catch (const std::invalid_argument& e) {
    s.Fail(key, e.what());
  }
}

// The local server fetches a request path after the row's final "/", which it takes away
// unchecked: a row without one would lose the last character of its address.
void RequireFinalSlash(const SettingsReader& s, const char* key, const Environment& table) {
  // An empty address passes; only a filled one must end in the slash.
  for (const auto& row : table.list)
    if (!row.Value.empty() && row.Value.back() != '/')
      s.Fail(key, "row '" + row.Key + "' is \"" + row.Value + "\": it must end in \"/\"");
}

// Changes each row with this key; a table without one stays as it is, with no row added.
void ReplaceRow(Environment& table, const std::string& key, const std::string& value) {
  for (auto& row : table.list)
    if (row.Key == key) row.Value = value;
}

GameObject& RequireObject(Engine& engine, const char* name) {
  if (auto* o = engine.Find(name)) return *o;
  throw ConfigError(std::string("GameController: the scene has no object named \"") + name + "\"");
}

// T must supply kTypeName for the message. OnAwake calls this inside its try block, so a missing
// screen ends the boot with a log line.
template <typename T>
T& RequireComponent(Engine& engine, const char* name) {
  if (auto* c = RequireObject(engine, name).GetComponent<T>()) return *c;
  throw ConfigError(std::string("GameController: object \"") + name + "\" has no " + T::kTypeName);
}

}  // namespace

ReleaseTarget GameController::Target() const {
  return Session::Current().Target();
}

TargetTables& GameController::tables() {
  return Session::Current().tables();
}

Locale GameController::GetLocale() {
  return LocaleFromSystemLanguage(Device::Current().SystemLanguage());
}

// Must run before OnAwake: SelectDevelopmentTarget compares its choice with the target set here,
// and ApplyServerOverride rewrites rows of these tables. A missing FPS keeps the present value, 30
// unless changed.
void GameController::Configure(const SettingsReader& s) {
  auto& session = Session::Current();
  auto& t = session.tables();
  t.AdMobAppIDAndroid = ReadTable(s, "AdMobAppIDAndroid");
  t.InterstitialAdUnitIDAndroid = ReadTable(s, "InterstitialAdUnitIDAndroid");
  t.RewardedVideoAdUnitIDAndroid = ReadTable(s, "RewardedVideoAdUnitIDAndroid");
  t.AdMobAppIDIphone = ReadTable(s, "AdMobAppIDIphone");
  t.InterstitialAdUnitIDIphone = ReadTable(s, "InterstitialAdUnitIDIphone");
  t.RewardedVideoAdUnitIDIphone = ReadTable(s, "RewardedVideoAdUnitIDIphone");
  t.AppURL = ReadTable(s, "AppURL");
  RequireFinalSlash(s, "AppURL", t.AppURL);
  t.ApiURL = ReadTable(s, "ApiURL");
  try {
    session.SetTarget(ReleaseTargetFromName(s.GetString("Target", "develop")));
  } catch (const std::invalid_argument& e) {
    s.Fail("Target", e.what());
  }
  FPS = s.GetInt("FPS", FPS);
}

void GameController::OnAwake() {
  engine().time().targetFrameRate = FPS;
  try {
    const std::string system_language = Device::Current().SystemLanguage();
    GameData::Require().SetLanguage(LanguageTagFromSystemLanguage(system_language),
                                    LocaleFromSystemLanguage(system_language));
    mainWebView = &RequireComponent<WebViewManager>(engine(), "MainWebView");
    maintenanceCanvas = &RequireComponent<Canvas>(engine(), "MaintenanceDialog");
    state = GameState::Init;
    splash = &RequireComponent<Canvas>(engine(), "SplashCanvas");
    loadCanvas = &RequireComponent<Canvas>(engine(), "LoadCanvas");
  } catch (const std::exception& e) {
    // Without its screens and web view there is nothing to boot into.
    Log::Error(std::string(e.what()) + "; the boot does not start");
    return;
  }
  // Needs the language set above. A loading screen without a LocalizeItem keeps its own text.
  if (auto* item = loadCanvas->gameObject().GetComponent<LocalizeItem>())
    item->Apply(static_cast<int>(GameData::Require().locale()), GameData::Require().language());
  // Unlike the screens, the toggles are optional: a missing one leaves a null reference, which
  // later code tests for.
  for (int i = 0; i < 4; ++i) {
    auto* object = engine().Find(kToggleNames[i]);
    toggles_[i] = object ? object->GetComponent<Toggle>() : nullptr;
  }
  if (Device::Current().IsDevelopmentBuild()) {
    SelectDevelopmentTarget();
  } else {
    for (auto& t : toggles_) {
      Toggle* toggle = t.get();
      if (!toggle) continue;
      // Their layer goes too, with the backing it draws them on.
      if (auto* rect = toggle->gameObject().GetComponent<RectTransform>())
        if (Canvas* layer = rect->CanvasOrNull()) layer->SetEnabled(false);
      toggle->gameObject().SetActive(false);
    }
  }
  // Comes after the target is settled, because it rewrites only the rows of the current target.
  ApplyServerOverride();
  actions_ = std::make_unique<Actions>(*this);
  actions_installed_.emplace(*actions_);
  // Set last: the early return above leaves it false, and then Start launches no boot and Update
  // does nothing.
  ready_ = true;
}

// Ends the installation made in OnAwake, so that buttons no longer reach this controller through
// its actions.
void GameController::OnDestroy() {
  actions_installed_.reset();
}

// Turns the stored choice into the session's target. A choice equal to the configured target gives
// develop instead: stored 1 gives stage when the scene is configured for release, but develop when
// it is configured for stage. Zero, a missing key and unknown numbers give develop.
void GameController::SelectDevelopmentTarget() {
  const int e = Preferences::Current().GetInt(PreferenceKey::Environment, 0);
  auto& session = Session::Current();
  auto pick = [&session](ReleaseTarget wanted) {
    session.SetTarget(session.Target() != wanted ? wanted : ReleaseTarget::develop);
  };
  switch (e) {
    case 1:
      pick(ReleaseTarget::stage);
      break;
    case 2:
      pick(ReleaseTarget::release);
      break;
    case 3:
      pick(ReleaseTarget::devcont);
      break;
    default:
      session.SetTarget(ReleaseTarget::develop);
      break;
  }
  // Exactly one toggle is switched on here; none is switched off.
  if (auto* toggle = toggles_[static_cast<int>(session.Target())].get())
    toggle->SetIsOnWithoutNotify(true);
}

void GameController::ApplyServerOverride() {
  std::string server = AppSettings::Current().options().server;
  if (server.empty()) return;
  auto& session = Session::Current();
  ReplaceRow(session.tables().ApiURL, ToName(session.Target()), server);
  ReplaceRow(session.tables().AppURL, ToName(session.Target()), server + "/");
}

void GameController::Start() {
  if (ready_) StartRoutine(BootRoutine());
}

void GameController::Update() {
  if (!ready_) return;
  timer += engine().time().deltaTime;
  // More than 3 seconds without a loading screen brings it up while the boot is unfinished. If the
  // maintenance dialog keeps ShowLoading from enabling it, the reset timer makes the next try come
  // about 3 seconds later.
  if (state != GameState::StartGame && timer > 3.0 && loadCanvas && !loadCanvas->enabled()) {
    ShowLoading();
    timer = 0;
  }
}

// Holds a component reference instead of a bare this: a service may report after a reload has
// destroyed the controller, and the report is then dropped.
GameStateCallback GameController::StoreState() {
  ComponentRef<GameController> self(this);
  return [self](GameState reported) {
    if (auto* gc = self.get()) gc->state = reported;
  };
}

// Checks once a frame and tests for equality, not order: a state beyond the wanted one does not
// open the gate. While the device is offline, each pass asks for the network dialog again.
Routine GameController::GateOn(GameState wanted, int errorcode) {
  while (state != wanted) {
    InternetReachable(errorcode);
    co_await EndOfFrame{};
  }
}

Routine GameController::BootRoutine() {
  BootReport::Mark("boot started");
  ShowVennicLogo();
  DialogManager::Instance().Init();
  // The page's web process starts, and the first packaged file a first start copies is read,
  // while the gates below wait on the servers.
  if (auto* host = mainWebView.get()) host->WarmUp();
  AssetBundleManager::Instance().ReadAhead();
  InternetReachable(ErrorCode::OfflineAtStart);
  auto& api = APIManager::Instance();
  api.Init();
  co_await api.CheckVersion(StoreState());
  // The end of CheckVersion alone does not mean success; only the reported VersionCheck state lets
  // the boot go on.
  co_await GateOn(GameState::VersionCheck, ErrorCode::OfflineAfterVersionCheck);
  BootReport::Mark("version check passed");

  auto& session = Session::Current();
  session.SetUuid(ReadStoredId());
  if (session.uuid().empty()) {
    Log::Info("***** Login new *****");
    // Started on its own, not awaited: the gate below does the waiting, and a later NewLogin from
    // a dialog's button can open it just as well.
    StartRoutine(NewLogin());
  } else {
    Log::Info("***** Login *****");
    co_await api.Login(session.uuid(), StoreState());
  }
  co_await GateOn(GameState::LoginCheck, ErrorCode::OfflineAfterLogin);
  BootReport::Mark("login passed");

  StartServicesSetup();

  auto& content = AssetBundleManager::Instance();
  try {
    content.Init(session.AssetPath());
  } catch (const std::exception& e) {
    Log::Info(std::string("Content installation cannot be prepared: ") + e.what());
    DialogManager::Instance().show(
        DialogType::InitializeError, ErrorCode::ContentNotPrepared, "",
        std::string("content installation cannot be prepared: ") + e.what());
  }
  co_await content.LoadAllAsset(session.AssetBundles(), session.resources(), StoreState());
  BootReport::Mark("content installed");

  try {
    SoundManager::Instance().Init();
    if (auto* host = mainWebView.get()) host->Init();
    // Reached only when both Init calls return. An exception leaves the state as it was, so the
    // boot does not count as finished.
    state = GameState::StartGame;
    BootReport::Mark("StartGame");
  } catch (const std::exception& e) {
    Log::Info(std::string("Sound or web view cannot start: ") + e.what());
    DialogManager::Instance().show(DialogType::Network, ErrorCode::StartFailed, "",
                                   std::string("sound or web view cannot start: ") + e.what());
  }
}

Routine GameController::NewLogin() {
  co_await APIManager::Instance().Login("", StoreState());
}

void GameController::ReloadScene() {
  state = GameState::RoadAssetBundle;
  ShowLoading();
  ChangeWebView(false);
  AssetBundleManager::Instance().UnLoad();
  engine().RequestSceneReload();
  // StartGame keeps Update from raising the loading screen again on this instance once it is
  // hidden below.
  state = GameState::StartGame;
  HideVennicLogOrLoading();
}

// Only shows the dialog; the caller carries on, so waiting is left to GateOn.
void GameController::InternetReachable(int errorcode) {
  if (!Device::Current().IsNetworkReachable())
    DialogManager::Instance().show(DialogType::Network, errorcode, "",
                                   "the device reports no network");
}

void GameController::ChangeWebView(bool visible) {
  if (auto* host = mainWebView.get()) host->ChangeWebView(visible);
}

void GameController::ChangeEnvironment(int env) {
  auto& prefs = Preferences::Current();
  // A missing key counts as 0, so choosing 0 on a first start neither saves nor reloads.
  if (env == prefs.GetInt(PreferenceKey::Environment, 0)) return;
  Log::Info("OnChangeEnvironment(" + std::to_string(env) + ")");
  prefs.SetInt(PreferenceKey::Environment, env);
  // Saved before the reload, since SelectDevelopmentTarget reads the number back when the scene
  // awakes.
  prefs.Save();
  ReloadScene();
}

void GameController::ShowVennicLogo() {
  if (auto* c = splash.get()) c->SetEnabled(true);
  if (auto* c = loadCanvas.get()) c->SetEnabled(false);
}

void GameController::ShowLoading() {
  if (auto* c = splash.get()) c->SetEnabled(false);
  // A shown maintenance dialog takes precedence: the splash is already hidden, but the loading
  // screen is not enabled.
  if (auto* m = maintenanceCanvas.get(); m && m->IsShown()) return;
  if (auto* c = loadCanvas.get()) c->SetEnabled(true);
}

void GameController::HideVennicLogOrLoading() {
  if (auto* c = loadCanvas.get()) c->SetEnabled(false);
  if (auto* c = splash.get()) c->SetEnabled(false);
}

}  // namespace tobble
