/*
 * Tests the start of the shell from its first frame to the page, through version check, login,
 * installation and sound. Each test sets up the device, server or stored preferences, calls
 * Start(), ticks until a state or dialog appears, and then looks at canvases, session, log and
 * server requests. Faults meant for the first start must be in place before the ticks that meet
 * them. Later tests swap in failing components through the registry, and the last ones check how
 * the stored environment number and the scene's own target decide which target is used.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "boot_fixture.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/toggle.h"
#include "platform/webview/headless_web_view.h"
#include "shell/api/util.h"
#include "shell/content/asset_bundle_manager.h"
#include "shell/foundation/boot_report.h"
#include "shell/foundation/game_data.h"
#include "shell/page/web_view_manager.h"
#include "shell/sound/sound_manager.h"

namespace tobble::testing {
namespace {

// The canvas object must be findable, since the lookup result is used unchecked; an object without
// a Canvas component counts as not enabled.
bool Enabled(Engine& engine, const char* canvas) {
  auto* c = engine.Find(canvas)->GetComponent<Canvas>();
  return c && c->enabled();
}

class BootTest : public ::testing::Test {
 protected:
  BootHarness shell;
  GameState state() { return shell.controller().state; }
  bool ReachesStartGame(double timeout_s = 30) {
    return shell.TickUntil([&] { return state() == GameState::StartGame; }, timeout_s);
  }
  // Counts over all requests the server has recorded, and the server outlives Restart(), so the
  // number covers every start of the test. The rfind at position 0 is a prefix test on the path;
  // the part is then searched for in the whole target.
  int LoginRequestsWith(const std::string& query_part) {
    int n = 0;
    for (auto& r : shell.server.Requests()) {
      std::string target = r["target"];
      if (target.rfind("/v2/api/login", 0) == 0 && target.find(query_part) != std::string::npos)
        ++n;
    }
    return n;
  }
};

TEST_F(BootTest, FirstStartLogsInAsNewUserInstallsAndStartsThePage) {
  shell.Start();
  shell.Ticks(1);
  EXPECT_TRUE(Enabled(shell.engine(), "SplashCanvas"));  // from the first frame
  ASSERT_TRUE(ReachesStartGame()) << ::testing::PrintToString(shell.log.Lines());
  EXPECT_TRUE(shell.log.Contains("***** Login new *****"));
  // A new user has no id to send yet; the server issues one, which the shell stores encrypted
  // under "TobbleID".
  EXPECT_EQ(LoginRequestsWith("UUID="), 0);
  const auto& login = shell.session().login_json();
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(shell.session().SessionToken(), login->session_token);
  const std::string stored = shell.prefs().GetString("TobbleID");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(Util::Decrypt(stored), login->uuid);
  EXPECT_TRUE(std::filesystem::exists(shell.cache / "app" / "index.html"));
  EXPECT_TRUE(std::filesystem::exists(shell.data / "res.zip"));
  EXPECT_FALSE(shell.dialogs().IsShown()) << shell.dialogs().CodeLabel();

  // The host loads the page from the local server into the view warmed during the gates; the
  // page's "Visible" hides the screens.
  HeadlessWebView* view = shell.pageView();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->warmed());
  // Reaching StartGame does not mean the address has been handed to the view, so wait for it
  // before reading back().
  ASSERT_TRUE(shell.TickUntil([&] { return !view->LoadedUrls().empty(); }));
  EXPECT_NE(view->LoadedUrls().back().find("/app/index.html"), std::string::npos);
  // The headless view loads nothing by itself: the test plays the page, first ending the load,
  // then sending the message. The frame after each step lets the shell react before the checks.
  view->FinishLoad();
  shell.Ticks(1);
  view->DeliverMessage(R"({"type":"Visible"})");
  shell.Ticks(1);
  EXPECT_FALSE(Enabled(shell.engine(), "SplashCanvas"));
  EXPECT_FALSE(Enabled(shell.engine(), "LoadCanvas"));
  EXPECT_TRUE(BootReport::Has("page visible"));
}

// The page's view and its web process start while the gates wait, not at StartGame: offline,
// the boot stays at the version check and the view is already there, warmed, loading nothing.
TEST_F(BootTest, ThePagesViewIsWarmedWhileTheGatesWait) {
  shell.device.reachable = false;
  shell.Start();
  // Ten frames are a third of a second, enough for the view to be warmed while the boot is held.
  shell.Ticks(10);
  EXPECT_NE(state(), GameState::StartGame);
  EXPECT_FALSE(shell.controller().mainWebView->enabled()) << "the host itself waits for Init";
  HeadlessWebView* view = shell.pageView();
  ASSERT_NE(view, nullptr) << "no view while the gates wait";
  EXPECT_TRUE(view->warmed());
  EXPECT_TRUE(view->LoadedUrls().empty());
  EXPECT_FALSE(view->visible());
}

// A session language the shell has no table for: the boot goes on in it, with the English
// pictures and the common voice, and says so once.
TEST_F(BootTest, AFrenchSessionFallsBackToEnglishTextsAndTheCommonVoiceWithOneLine) {
  shell.device.language = "fr_FR.UTF-8";
  shell.Start();
  ASSERT_TRUE(ReachesStartGame()) << ::testing::PrintToString(shell.log.Lines());
  // The two values part here: the session keeps the language it was given, while the locale that
  // selects texts and pictures falls back.
  EXPECT_EQ(GameData::Require().language(), "fr-fr");
  EXPECT_EQ(GameData::Require().locale(), Locale::EN_US);
  EXPECT_EQ(shell.log.Count("language fr-fr:"), 1) << ::testing::PrintToString(shell.log.Lines());
  EXPECT_TRUE(
      shell.log.Contains("language fr-fr: no dialog texts of its own, en-us shown; no voice bundle "
                         "audio/voice_fr_fr, audio/voice played"))
      << ::testing::PrintToString(shell.log.Lines());
  // The fallback must be chosen up front, not found by trying French files and logging each one as
  // missing.
  EXPECT_EQ(shell.log.Count("packaged file missing"), 0);
  const auto& voices = AssetBundleManager::Instance().voiceClip();
  ASSERT_EQ(voices.size(), 1u);
  EXPECT_EQ(voices.front()->name(), "cheer");
  // The loading screen shows the English picture.
  const Image* picture = shell.engine().Find("LoadCanvas/Picture")->GetComponent<Image>();
  ASSERT_NE(picture->sprite(), nullptr);
  EXPECT_NE(picture->sprite()->name().find("artwork/en-us/loading.png"), std::string::npos)
      << picture->sprite()->name();
}

TEST_F(BootTest, LaterStartLogsInWithTheStoredId) {
  shell.Start();
  ASSERT_TRUE(ReachesStartGame());
  const std::string uuid = shell.session().login_json()->uuid;
  shell.Restart();
  // Drops the first start's lines, or its "Login new" would fail the check below. The login line
  // of the second start comes only with later frames, so it is not lost.
  shell.log.Clear();
  ASSERT_TRUE(ReachesStartGame());
  EXPECT_TRUE(shell.log.Contains("***** Login *****"));
  EXPECT_FALSE(shell.log.Contains("***** Login new *****"));
  // The count includes the first start, which sent no id, so the single match belongs to the
  // second.
  EXPECT_EQ(LoginRequestsWith("UUID=" + uuid), 1);
  EXPECT_EQ(shell.session().uuid(), uuid);
  ASSERT_TRUE(shell.session().login_json().has_value());
  EXPECT_EQ(shell.session().login_json()->uuid, uuid);
}

// The page may hand over an id of another length (one the game server issued elsewhere): the
// next start logs in with exactly that id, with no zero padding in the query.
TEST_F(BootTest, AnIdThePageStoresLogsInAsStoredWhateverItsLength) {
  // At 14 characters this id needs two zero bytes to fill a 16-byte cipher block, so padding left
  // on after decryption would show up as "%00" in the login query.
  const std::string id = "kid-0042-short";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(shell.server.db().c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    // The running server uses the same database file; SQLite then waits up to 5 seconds for a lock
    // instead of failing at once. The enclosing block closes this connection before the shell
    // starts.
    sqlite3_busy_timeout(db.get(), 5000);
    const std::string insert =
        "INSERT INTO users (uuid, display_id, session_token, login_count) VALUES ('" + id +
        "', 'D0042', 'tok-0', 1)";
    ASSERT_EQ(sqlite3_exec(db.get(), insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db.get());
  }
  shell.Start();
  ASSERT_TRUE(ReachesStartGame());
  HeadlessWebView* view = nullptr;
  // The condition also assigns the view, so the pointer is set once the wait succeeds.
  ASSERT_TRUE(shell.TickUntil([&] { return (view = shell.pageView()) != nullptr; }));
  view->FinishLoad();
  shell.Ticks(1);
  // The page's message replaces the id that the first login stored, and the restart below must
  // pick up the new one.
  view->DeliverMessage(R"({"type":"SetUUID","name":")" + id + R"(","session":"tok-page"})");
  shell.Ticks(1);

  shell.Restart();
  shell.log.Clear();
  ASSERT_TRUE(ReachesStartGame()) << ::testing::PrintToString(shell.log.Lines());
  EXPECT_EQ(LoginRequestsWith("UUID=" + id), 1);
  EXPECT_EQ(LoginRequestsWith("%00"), 0);
  EXPECT_FALSE(shell.log.Contains("***** Login new *****"));
  EXPECT_EQ(shell.session().uuid(), id);
  ASSERT_TRUE(shell.session().login_json().has_value());
  EXPECT_EQ(shell.session().login_json()->uuid, id);
}

// A start whose login fails knows nothing of the login of the start before it: no answer, no
// session token, no group for the page.
TEST_F(BootTest, ALoginsResultsDoNotReachTheNextStart) {
  shell.Start();
  ASSERT_TRUE(ReachesStartGame());
  ASSERT_TRUE(shell.session().login_json().has_value());
  ASSERT_FALSE(shell.session().SessionToken().empty());
  shell.session().SetGroup("from-the-first-start");
  // Set after the first login has succeeded, so only the next start meets the fault.
  shell.server.SetState({{"faults", {{"login", {{"status", 500}}}}}});
  shell.Restart();
  // A status of 500 shows as code 1500 when the login fails, but as plain 500 when the version
  // check does.
  ASSERT_TRUE(shell.TickUntil([&] { return shell.ShownDialog(DialogType::Network, 1500); }));
  EXPECT_EQ(state(), GameState::Init);
  // Restart() opens a new session, so these must be empty again; only the id survives, through the
  // preferences file.
  EXPECT_FALSE(shell.session().login_json().has_value());
  EXPECT_EQ(shell.session().SessionToken(), "");
  EXPECT_FALSE(shell.session().group().has_value());
  EXPECT_FALSE(shell.session().uuid().empty()) << "the stored id of the first start is used";
}

TEST_F(BootTest, UndecipherableStoredIdIsDroppedAndANewUserLogsIn) {
  shell.Start();
  // Start() has run no frame yet, so the bad value is there before the boot reads the id. The
  // asterisk is outside the Base64 alphabet, so decryption throws.
  shell.prefs().SetString("TobbleID", "not*base64");
  ASSERT_TRUE(ReachesStartGame());
  EXPECT_TRUE(shell.log.Contains("Stored user id cannot be read"));
  EXPECT_TRUE(shell.log.Contains("***** Login new *****"));
  EXPECT_NE(shell.prefs().GetString("TobbleID"), "not*base64");
  EXPECT_FALSE(shell.prefs().GetString("TobbleID").empty());
}

TEST_F(BootTest, OfflineAtLaunchShowsCodeOneRefusesTheNextDialogAndReloadsOnConfirm) {
  shell.device.reachable = false;
  shell.Start();
  shell.Ticks(1);
  EXPECT_TRUE(shell.ShownDialog(DialogType::Network, 1));
  // The version check still runs; anything it or the gate asks for is refused.
  EXPECT_TRUE(shell.TickUntil([&] { return shell.log.Contains("Already Called Dialog."); }));
  EXPECT_TRUE(shell.ShownDialog(DialogType::Network, 1));
  // Restored before the dialog closes, because the reload repeats the reachability check and would
  // otherwise stop at the same dialog.
  shell.device.reachable = true;
  const int loads = shell.engine().SceneLoadCount();
  // hide() stands for the user's confirmation. The reload follows within the next frames, so the
  // count is compared only after ticking.
  shell.dialogs().hide();
  shell.Ticks(2);
  EXPECT_EQ(shell.engine().SceneLoadCount(), loads + 1);
  EXPECT_TRUE(Enabled(shell.engine(), "SplashCanvas"));
  EXPECT_TRUE(ReachesStartGame());
}

TEST_F(BootTest, NewerServerVersionStaysInTheGateUntilConfirmedThenOpensTheStoreAndReloads) {
  // The scripted device reports version 1.0.0, which is below 99.0.
  shell.server.SetState({{"minimum_version", "99.0"}});
  shell.Start();
  ASSERT_TRUE(shell.TickUntil([&] { return shell.ShownDialog(DialogType::Version, 0); }));
  // Two more seconds of frames show that the gate waits for the confirmation and does not time
  // out.
  shell.Ticks(60);
  EXPECT_EQ(state(), GameState::Init);
  // "-" does not parse as a version and sets no minimum; without this change the reloaded scene
  // would stop at the version dialog again.
  shell.server.SetState({{"minimum_version", "-"}});
  const int loads = shell.engine().SceneLoadCount();
  shell.dialogs().hide();
  shell.Ticks(2);
  ASSERT_FALSE(shell.device.openedUrls.empty());
  EXPECT_EQ(shell.device.openedUrls.back(), "appstream://com.vennic.tobble");
  EXPECT_EQ(shell.engine().SceneLoadCount(), loads + 1);
  EXPECT_TRUE(ReachesStartGame());
}

TEST_F(BootTest, GoingOfflineBeforeTheNewLoginHasAnsweredShowsCode72) {
  shell.Start();
  shell.Ticks(1);  // the reachability check of the first step has passed
  shell.device.reachable = false;
  ASSERT_TRUE(shell.TickUntil([&] { return shell.dialogs().IsShown(); }));
  EXPECT_TRUE(shell.ShownDialog(DialogType::Network, 72)) << shell.dialogs().CodeLabel();
  // The login itself still completes and the boot goes on behind the dialog.
  EXPECT_TRUE(shell.TickUntil([&] {
    return shell.session().login_json().has_value() && state() != GameState::Init &&
           state() != GameState::VersionCheck;
  }));
}

TEST_F(BootTest, MaintenanceShowsItsDialogAndTheLoadingScreenStaysAwayBehindIt) {
  shell.server.SetState({{"maintenance", true}});
  shell.Start();
  ASSERT_TRUE(shell.TickUntil([&] { return shell.ShownDialog(DialogType::Maintenance, 0); }));
  // 100 frames are 3.33 s, past the three seconds after which the splash would normally give way
  // to the loading screen.
  shell.Ticks(100);  // over 3 s of frames
  EXPECT_FALSE(Enabled(shell.engine(), "SplashCanvas"));
  EXPECT_FALSE(Enabled(shell.engine(), "LoadCanvas"));
  EXPECT_NE(state(), GameState::StartGame);
}

TEST_F(BootTest, SplashForThreeSecondsThenTheLoadingScreenWhileTheBootWaits) {
  // A server that answers nothing useful keeps the boot in its first gate.
  shell.server.SetState({{"faults", {{"appversion", {{"status", 500}}}}}});
  shell.Start();
  shell.Ticks(89);  // 2.97 s
  EXPECT_TRUE(Enabled(shell.engine(), "SplashCanvas"));
  EXPECT_FALSE(Enabled(shell.engine(), "LoadCanvas"));
  // 91 frames in all make 3.03 s, so the change of screens must fall between the two checks.
  shell.Ticks(2);
  EXPECT_FALSE(Enabled(shell.engine(), "SplashCanvas"));
  EXPECT_TRUE(Enabled(shell.engine(), "LoadCanvas"));
  // The frames above run without waiting for the server; its answer may come later.
  EXPECT_TRUE(shell.TickUntil([&] { return shell.ShownDialog(DialogType::Network, 500); }));
  EXPECT_TRUE(Enabled(shell.engine(), "LoadCanvas"));
}

TEST_F(BootTest, FailedInstallationStillStartsSoundAndTheWebView) {
  // An empty cached manifest is fetched afresh from the content server, which has none: the
  // installation stops after its dialog and never reports.
  std::filesystem::create_directories(shell.cache / "ab/Android/Android");
  // Leaves a file of zero bytes where the manifest is cached.
  std::ofstream(shell.cache / "ab/Android/Android/Android").close();
  shell.Start();
  ASSERT_TRUE(ReachesStartGame());
  EXPECT_TRUE(shell.dialogs().IsShown());
  EXPECT_EQ(shell.dialogs().ShownType(), DialogType::InitializeError);
  auto* host = shell.engine().Find("MainWebView")->GetComponent<WebViewManager>();
  EXPECT_TRUE(host->enabled());
  EXPECT_NE(host->url.find("/app/index.html"), std::string::npos);
}

// Only Init is replaced. Added to the registry under the base class's type name, it is what the
// scene's unchanged entry creates.
class FailingContentPreparation : public AssetBundleManager {
 public:
  void Init(const std::string&) override { throw std::runtime_error("no room for the content"); }
};

class FailingSoundStart : public SoundManager {
 public:
  void Init() override { throw std::runtime_error("no mixer"); }
};

TEST_F(BootTest, FailingContentPreparationShowsCode200AndTheInstallationStillRuns) {
  // Must come before Start(), which creates the components while loading the scene.
  shell.registry().Add(AssetBundleManager::kTypeName,
                       [] { return std::make_shared<FailingContentPreparation>(); });
  shell.Start();
  ASSERT_TRUE(ReachesStartGame());
  EXPECT_TRUE(shell.ShownDialog(DialogType::InitializeError, 200));
  // The installation ran: the packaged files were copied (its audio stage then fails without
  // an address, behind the first dialog).
  EXPECT_TRUE(std::filesystem::exists(shell.cache / "app" / "index.html"));
}

TEST_F(BootTest, FailingSoundStartShowsCode2AndNeverStartsTheGame) {
  shell.registry().Add(SoundManager::kTypeName,
                       [] { return std::make_shared<FailingSoundStart>(); });
  shell.Start();
  ASSERT_TRUE(shell.TickUntil([&] { return shell.dialogs().IsShown(); }));
  EXPECT_TRUE(shell.ShownDialog(DialogType::Network, 2));
  // Four seconds of frames, so that a game start merely delayed by the failure would be noticed.
  shell.Ticks(120);
  EXPECT_NE(state(), GameState::StartGame);
  auto* host = shell.engine().Find("MainWebView")->GetComponent<WebViewManager>();
  EXPECT_FALSE(host->enabled());
  EXPECT_TRUE(Enabled(shell.engine(), "LoadCanvas"));  // the loading screen stays behind it
}

TEST_F(BootTest, ChangeEnvironmentReloadsOnlyForANewNumber) {
  shell.Start();
  ASSERT_TRUE(ReachesStartGame());
  // Makes 0 the stored number, so the first call below asks for what is already set and must
  // neither log nor reload.
  shell.prefs().SetInt("Environment", 0);
  const int loads = shell.engine().SceneLoadCount();
  shell.controller().ChangeEnvironment(0);
  shell.Ticks(2);
  EXPECT_EQ(shell.engine().SceneLoadCount(), loads);
  EXPECT_FALSE(shell.log.Contains("OnChangeEnvironment("));
  shell.controller().ChangeEnvironment(2);
  // The log line and the stored number are there as soon as the call returns; the reload takes
  // frames. The reloaded controller then takes its target from the stored 2.
  EXPECT_TRUE(shell.log.Contains("OnChangeEnvironment(2)"));
  EXPECT_EQ(shell.prefs().GetInt("Environment"), 2);
  shell.Ticks(2);
  EXPECT_EQ(shell.engine().SceneLoadCount(), loads + 1);
  EXPECT_EQ(shell.controller().Target(), ReleaseTarget::release);
}

// One row: the stored number, the target written in the scene, and the target and toggle that must
// result. In the rows, 0 to 3 stand for develop, stage, release and devcont, but a number naming
// the scene's own target gives develop: 1 over "develop" gives stage, 1 over "stage" gives
// develop. The unknown 7 gives develop too.
struct TargetCase {
  int environment;
  const char* sceneTarget;
  ReleaseTarget expected;
  const char* toggleOn;
};

class DevelopmentTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(DevelopmentTargetTest, StoredChoiceSelectsTheTargetAndSwitchesItsToggleOn) {
  auto c = GetParam();
  BootHarness shell;
  {
    // Written through a separate object that is gone before Start() opens the same file; the
    // harness constructor has already made the directory.
    Preferences prefs(shell.data / "preferences.db");
    prefs.SetInt("Environment", c.environment);
    prefs.Save();
  }
  shell.Start({{"Target", c.sceneTarget}});
  // Checked without a single tick: the target is settled while the scene loads.
  EXPECT_EQ(shell.session().Target(), c.expected);
  int on = 0;
  for (const char* name : {"ToggleDevelop", "ToggleStage", "ToggleRelease", "ToggleDevcont"}) {
    auto* toggle = shell.engine().Find(name)->GetComponent<Toggle>();
    EXPECT_EQ(toggle->IsOn(), std::string(name) == c.toggleOn) << name;
    on += toggle->IsOn();
  }
  // Together with the loop, this proves that the expected toggle exists under its name and is the
  // only one on.
  EXPECT_EQ(on, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DevelopmentTargetTest,
    ::testing::Values(TargetCase{0, "release", ReleaseTarget::develop, "ToggleDevelop"},
                      TargetCase{1, "develop", ReleaseTarget::stage, "ToggleStage"},
                      TargetCase{1, "stage", ReleaseTarget::develop, "ToggleDevelop"},
                      TargetCase{2, "stage", ReleaseTarget::release, "ToggleRelease"},
                      TargetCase{2, "release", ReleaseTarget::develop, "ToggleDevelop"},
                      TargetCase{3, "develop", ReleaseTarget::devcont, "ToggleDevcont"},
                      TargetCase{7, "stage", ReleaseTarget::develop, "ToggleDevelop"}));

TEST(ReleaseBuildTest, HidesTheTogglesAndKeepsTheSceneTarget) {
  BootHarness shell;
  shell.device.developmentBuild = false;
  {
    Preferences prefs(shell.data / "preferences.db");
    // In a development build, 2 over a "stage" scene gives release, as in the table above, so
    // keeping stage shows that the stored number is ignored here.
    prefs.SetInt("Environment", 2);
    prefs.Save();
  }
  shell.Start({{"Target", "stage"}});
  EXPECT_EQ(shell.session().Target(), ReleaseTarget::stage);
  for (const char* name : {"ToggleDevelop", "ToggleStage", "ToggleRelease", "ToggleDevcont"})
    EXPECT_EQ(shell.engine().Find(name), nullptr) << name;  // inactive objects are not found
}

}  // namespace
}  // namespace tobble::testing
