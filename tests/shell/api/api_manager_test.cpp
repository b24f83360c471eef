/*
 * Runs the client's version check and login against a local server and checks what each exchange
 * leaves behind: reported states, dialog and code, stored id, login data, session token and log.
 * Run() builds a new scene for each exchange, seeds known values, ticks the engine until the
 * routine ends and returns an Outcome. The failure tables switch the server into a faulty state,
 * call Version() or Login(), and use ExpectUntouched() to show that the seeded values survived.
 * The server lives as long as the test, so its users and switches carry over between exchanges.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "platform/preferences.h"
#include "shell/api/api_manager.h"
#include "shell/api/register.h"
#include "shell/api/util.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/register.h"
#include "shell/foundation/game_data.h"
#include "shell/foundation/register.h"
#include "shell/foundation/session.h"
#include "support/devserver_fixture.h"
#include "support/pump.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

// Seeded as the saved id before each exchange, so finding it afterwards shows that the exchange
// stored no other id.
const std::string kStoredId = "11111111-2222-4333-8444-555555555555";

ComponentRegistry ApiRegistry() {
  ComponentRegistry registry;
  RegisterFoundationComponents(registry);
  RegisterDialogComponents(registry);
  RegisterApiComponents(registry);
  return registry;
}

// What one exchange left behind.
struct Outcome {
  // A list and not a single value, so that a callback that runs twice, or not at all, fails the
  // comparison.
  std::vector<GameState> reported;
  std::optional<DialogType> dialog;
  int code = -1;
  std::string tobbleId;        // TobbleID as saved on disk
  std::string tobbleIdAtCall;  // TobbleID in the preferences when the callback ran
  std::optional<LoginJson> loginJson;
  std::string sessionToken;
  std::vector<std::string> log;
};

// A scene with the services the client talks to, a session whose ApiURL points at `api_url`
// and whose login results are set to known values.
class ApiManagerTest : public ::testing::Test {
 protected:
  ApiManagerTest()
      : settings_(AppSettings::Load(SourceDir() / "content" / "settings.json")),
        device_scope_(device) {}

  // Runs `start` (which starts a routine on the APIManager) in a fresh scene and collects.
  Outcome Run(const std::string& api_url,
              const std::function<Routine(APIManager&, GameStateCallback)>& start) {
    {
      // Seeded through a connection of its own that closes with this block, so the exchange opens
      // a file that already holds the id.
      ScopedPreferences prefs(dir / "preferences.db");
      prefs.get().SetString("TobbleID", Util::Encrypt(kStoredId));
      prefs.get().Save();
    }
    Outcome out;
    ScopedPreferences prefs(dir / "preferences.db");
    LogCapture log;
    SessionScope scope;
    Engine engine(ApiRegistry());
    Session& session = scope.session();
    // Marker values: a failed exchange must leave both alone, and ExpectUntouched() looks for
    // exactly these.
    LoginJson before;
    before.uuid = "before";
    session.SetLogin(before);
    session.SetSessionToken("token-before");
    nlohmann::json rows = nlohmann::json::array();
    // Only develop gets an address. The comparison goes through std::string because two const
    // char* would compare as pointers.
    for (const char* target : {"develop", "stage", "release", "devcont"})
      rows.push_back({{"Key", target}, {"Value", target == std::string("develop") ? api_url : ""}});
    session.tables().ApiURL = EnvironmentFromJson(rows);
    engine.LoadSceneJson(
        {{"name", "api"},
         {"objects",
          {{{"name", "GameData"}, {"components", {{{"type", "GameData"}}}}},
           {{"name", "APIManager"}, {"components", {{{"type", "APIManager"}}}}},
           {{"name", "DialogManager"}, {"components", {{{"type", "DialogManager"}}}}}}}},
        "api test scene");
    // GameData comes with the scene, so this has to follow the load. It precedes the exchange
    // because the request carries the locale in a header.
    GameData::Require().SetLocale(locale);
    auto& api = APIManager::Instance();
    api.Init();
    EXPECT_EQ(api.host, api_url);
    bool routine_done = false;
    // This lambda is a coroutine, and its captures live in the lambda object, not in the coroutine
    // frame. It therefore needs a name that outlives the routine; calling a temporary here would
    // leave the resumed routine with dangling captures.
    auto body = [&]() -> Routine {
      co_await start(api, [&](GameState s) {
        out.reported.push_back(s);
        out.tobbleIdAtCall = Preferences::Current().GetString("TobbleID");
      });
      routine_done = true;
    };
    api.StartRoutine(body());
    // Waits for the routine and not for the callback, so whatever it does after reporting is
    // included. A timeout is recorded as a failure and the outcome is still collected.
    EXPECT_TRUE(TickUntil(
        engine, [&] { return routine_done; }, 20));
    for (int i = 0; i < 3; ++i) engine.Tick(1.0 / 30);
    auto& dialogs = DialogManager::Instance();
    out.dialog = dialogs.ShownType();
    out.code = dialogs.ShownCode();
    out.log = log.Lines();
    out.loginJson = session.login_json();
    out.sessionToken = session.SessionToken();
    // Read back through a second connection, before any quit hook could save: what the
    // exchange itself put on disk.
    out.tobbleId = Preferences(dir / "preferences.db").GetString("TobbleID");
    engine.Quit();
    return out;
  }

  Outcome Version(const std::string& api_url) {
    return Run(api_url, [](APIManager& api, GameStateCallback cb) { return api.CheckVersion(cb); });
  }
  Outcome Login(const std::string& api_url, const std::string& uuid) {
    return Run(api_url,
               [uuid](APIManager& api, GameStateCallback cb) { return api.Login(uuid, cb); });
  }

  static void ExpectUntouched(const Outcome& o, const std::string& what) {
    // Comparing encrypted texts relies on Encrypt giving the same text for the same id each time.
    EXPECT_EQ(o.tobbleId, Util::Encrypt(kStoredId)) << what;
    // ASSERT leaves only this function, not the calling test; it keeps the next line from reading
    // an empty optional.
    ASSERT_TRUE(o.loginJson.has_value()) << what;
    EXPECT_EQ(o.loginJson->uuid, "before") << what;
    EXPECT_EQ(o.sessionToken, "token-before") << what;
  }

  TempDir dir;
  ScriptedDevice device;
  Locale locale = Locale::JA_JP;
  DevServerProcess server;
  std::string unreachable = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort());

 private:
  ScopedAppSettings settings_;
  // Declared after the device it refers to, so the scope ends first.
  ScopedDevice device_scope_;
};

// Builds a state with a fault for one exchange, "appversion" or "login", and null for the other,
// so the other exchange is explicitly without a fault.
nlohmann::json Fault(const char* exchange, nlohmann::json fault) {
  nlohmann::json faults = {{"appversion", nullptr}, {"login", nullptr}};
  faults[exchange] = std::move(fault);
  return {{"faults", faults}};
}
const nlohmann::json kNoFaults = {{"faults", {{"appversion", nullptr}, {"login", nullptr}}},
                                  {"maintenance", false},
                                  {"minimum_version", "-"}};

struct Row {
  std::string name;
  nlohmann::json state;  // switches of the server for this row
  bool unreachable = false;
  std::optional<DialogType> dialog;
  int code = 0;
};

// A 503 means maintenance even when the connection is cut after the status. With nothing listening
// the code is 50; 401 and 500 appear as their own numbers; the other statuses here, and a 200
// without a readable version, give 51. The app is at 1.2, and a minimum of 1.2.0 already counts as
// greater.
TEST_F(ApiManagerTest, VersionCheckFailureTable) {
  device.version = "1.2";
  const std::vector<Row> rows = {
      {"cut after status 503", Fault("appversion", {{"status", 503}, {"cut", true}}), false,
       DialogType::Maintenance, 0},
      {"nothing listening", kNoFaults, true, DialogType::Network, 50},
      {"server version greater", {{"minimum_version", "1.2.0"}}, false, DialogType::Version, 0},
      {"401", Fault("appversion", {{"status", 401}}), false, DialogType::Network, 401},
      {"500", Fault("appversion", {{"status", 500}}), false, DialogType::Network, 500},
      {"503 maintenance", {{"maintenance", true}}, false, DialogType::Maintenance, 0},
      {"other status 404", Fault("appversion", {{"status", 404}}), false, DialogType::Network, 51},
      {"other status 302", Fault("appversion", {{"status", 418}}), false, DialogType::Network, 51},
      {"version not of the form",
       {{"minimum_version", "1.2-beta"}},
       false,
       DialogType::Network,
       51},
      {"body not an object", Fault("appversion", {{"status", 200}, {"body", "[\"1.0\"]"}}), false,
       DialogType::Network, 51},
      {"body not JSON", Fault("appversion", {{"status", 200}, {"body", "<html>"}}), false,
       DialogType::Network, 51},
      {"version missing", Fault("appversion", {{"status", 200}, {"body", "{}"}}), false,
       DialogType::Network, 51},
  };
  for (const Row& row : rows) {
    // Every row starts from the neutral state, so a switch from the row before, such as
    // maintenance, cannot decide this one.
    server.SetState(kNoFaults);
    server.SetState(row.state);
    Outcome o = Version(row.unreachable ? unreachable : server.url());
    // A failure is reported too: the callback runs exactly once, with Init.
    EXPECT_EQ(o.reported, std::vector<GameState>{GameState::Init}) << row.name;
    EXPECT_EQ(o.dialog, row.dialog) << row.name;
    EXPECT_EQ(o.code, row.code) << row.name;
    ExpectUntouched(o, row.name);
  }
}

TEST_F(ApiManagerTest, VersionCheckPassesUnlessTheServerIsStrictlyNewer) {
  struct Case {
    std::string server, app;
    bool passes;
  };
  for (const Case& c : std::vector<Case>{{"-", "0.1", true},
                                         {"-", "1.2.3.4", true},
                                         {"1.2", "1.2", true},
                                         {"1.2", "1.2.0", true},
                                         {"1.2.0", "1.2", false},
                                         {"1.9", "1.10", true},
                                         {"1.10", "1.9.9.9", false}}) {
    device.version = c.app;
    server.SetState({{"minimum_version", c.server}});
    Outcome o = Version(server.url());
    std::string what = c.server + " vs app " + c.app;
    EXPECT_EQ(o.reported,
              std::vector<GameState>{c.passes ? GameState::VersionCheck : GameState::Init})
        << what;
    EXPECT_EQ(o.dialog, c.passes ? std::nullopt : std::optional(DialogType::Version)) << what;
    std::string shown = c.server == "-" ? "0.0.0" : c.server;
    // Whole lines are matched, so the space after "API Version:" and its absence after
    // "Application Version:" both count.
    EXPECT_NE(std::find(o.log.begin(), o.log.end(), "API Version: " + shown), o.log.end()) << what;
    EXPECT_NE(std::find(o.log.begin(), o.log.end(), "Application Version:" + c.app), o.log.end())
        << what;
  }
}

// An app version the comparison cannot read passes "-" and meets 51 against a real minimum.
TEST_F(ApiManagerTest, AppVersionNotOfTheFormPassesEveryVersionAndIs51Otherwise) {
  device.version = "1.0.0-dev";
  server.SetState({{"minimum_version", "-"}});
  Outcome open = Version(server.url());
  EXPECT_EQ(open.reported, std::vector<GameState>{GameState::VersionCheck});
  EXPECT_EQ(open.dialog, std::nullopt);

  server.SetState({{"minimum_version", "1.0"}});
  Outcome o = Version(server.url());
  EXPECT_EQ(o.reported, std::vector<GameState>{GameState::Init});
  EXPECT_EQ(o.dialog, DialogType::Network);
  EXPECT_EQ(o.code, 51);
}

TEST_F(ApiManagerTest, VersionRequestCarriesPathAndHeadersInOrder) {
  for (bool ios : {false, true}) {
    device.ios = ios;
    locale = ios ? Locale::KO_KR : Locale::ZH_TW;
    Version(server.url());
    auto last = server.Requests().back();
    EXPECT_EQ(last["target"], ios ? "/v2/api/appversion/ios" : "/v2/api/appversion/android");
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& h : last["headers"]) headers.emplace_back(h[0], h[1]);
    auto find = [&](const std::string& name) {
      return std::find_if(headers.begin(), headers.end(),
                          [&](const auto& h) { return h.first == name; });
    };
    auto ct = find("Content-Type");
    auto loc = find("x-kids-tobble-locale");
    ASSERT_NE(ct, headers.end()) << last.dump();
    ASSERT_NE(loc, headers.end()) << last.dump();
    EXPECT_EQ(ct->second, "application/json; charset=UTF-8");
    EXPECT_EQ(loc->second, ios ? "ko-kr" : "zh-tw");
    // Iterators into one vector compare by position, so this checks that Content-Type came before
    // the locale. The ASSERTs above rule out end().
    EXPECT_LT(ct, loc);
  }
}

// Login maps failures differently from the version check. A 401 or 500 shows as 1000 plus the
// status, so 1401 or 1500, while a missing connection and statuses such as 403 and 404 lead to
// NewLogin with code 0. A 503 is still maintenance, and a 200 without a usable uuid gives 51 with
// no 1000 added.
TEST_F(ApiManagerTest, LoginFailureTable) {
  const std::vector<Row> rows = {
      {"cut after status 503", Fault("login", {{"status", 503}, {"cut", true}}), false,
       DialogType::Maintenance, 0},
      {"nothing listening", kNoFaults, true, DialogType::NewLogin, 0},
      {"401", Fault("login", {{"status", 401}}), false, DialogType::Network, 1401},
      {"500", Fault("login", {{"status", 500}}), false, DialogType::Network, 1500},
      {"503 maintenance", {{"maintenance", true}}, false, DialogType::Maintenance, 0},
      {"other status 403", Fault("login", {{"status", 403}}), false, DialogType::NewLogin, 0},
      {"unknown id 404", kNoFaults, false, DialogType::NewLogin, 0},
      {"body not an object", Fault("login", {{"status", 200}, {"body", "\"x\""}}), false,
       DialogType::Network, 51},
      {"uuid missing", Fault("login", {{"status", 200}, {"body", R"({"session_token":"s"})"}}),
       false, DialogType::Network, 51},
      {"uuid a number", Fault("login", {{"status", 200}, {"body", R"({"uuid":5})"}}), false,
       DialogType::Network, 51},
      {"uuid empty", Fault("login", {{"status", 200}, {"body", R"({"uuid":""})"}}), false,
       DialogType::Network, 51},
  };
  for (const Row& row : rows) {
    server.SetState(kNoFaults);
    server.SetState(row.state);
    // The stored id is unknown to this fresh server: the 404 row needs nothing else.
    Outcome o = Login(row.unreachable ? unreachable : server.url(), kStoredId);
    EXPECT_EQ(o.reported, std::vector<GameState>{GameState::Init}) << row.name;
    EXPECT_EQ(o.dialog, row.dialog) << row.name;
    EXPECT_EQ(o.code, row.code) << row.name;
    ExpectUntouched(o, row.name);
  }
}

// An empty id asks for a new user. Run() has still seeded kStoredId, so this also shows that the
// request follows the argument, not the saved id, and that the answer's id replaces the saved one.
TEST_F(ApiManagerTest, NewLoginStoresTheIdBeforeTheCallback) {
  Outcome o = Login(server.url(), "");
  ASSERT_EQ(o.reported, std::vector<GameState>{GameState::LoginCheck});
  EXPECT_FALSE(o.dialog.has_value());
  ASSERT_TRUE(o.loginJson.has_value());
  const LoginJson& answer = *o.loginJson;
  // 36 is the length of a UUID as text: 32 hex digits and 4 hyphens.
  EXPECT_EQ(answer.uuid.size(), 36u);
  EXPECT_EQ(answer.login_count, 1);
  EXPECT_EQ(answer.js_files, R"(["app/game.min.js"])");
  EXPECT_EQ(answer.contentVersion, "1");
  EXPECT_EQ(o.sessionToken, answer.session_token);
  EXPECT_FALSE(o.sessionToken.empty());
  EXPECT_EQ(o.tobbleIdAtCall, Util::Encrypt(answer.uuid));
  EXPECT_EQ(o.tobbleId, Util::Encrypt(answer.uuid)) << "saved to disk";
  EXPECT_EQ(Util::Decrypt(o.tobbleId), answer.uuid);

  // The request had no query at all and only the locale header.
  auto last = server.Requests().back();
  EXPECT_EQ(last["target"], "/v2/api/login");
  bool has_content_type = false;
  std::string locale_header;
  for (const auto& h : last["headers"]) {
    if (h[0] == "Content-Type") has_content_type = true;
    if (h[0] == "x-kids-tobble-locale") locale_header = h[1];
  }
  EXPECT_FALSE(has_content_type);
  EXPECT_EQ(locale_header, "ja-jp");

  // Logging in again with the stored id: same user, counted up.
  Outcome again = Login(server.url(), answer.uuid);
  // The count reaches 2 because the same server process still knows the user. Run() has put
  // kStoredId back in the preferences, so the id in the request comes from the argument.
  ASSERT_EQ(again.reported, std::vector<GameState>{GameState::LoginCheck});
  EXPECT_EQ(again.loginJson->uuid, answer.uuid);
  EXPECT_EQ(again.loginJson->login_count, 2);
  EXPECT_NE(again.sessionToken, answer.session_token);
  EXPECT_EQ(server.Requests().back()["target"], "/v2/api/login?UUID=" + answer.uuid);
}

// The uuid in the answer wins over the one sent. The other members are lenient: a login_count of
// the wrong type becomes 0, an absent js_files stays empty and an unknown member does not fail the
// login.
TEST_F(ApiManagerTest, TheAnswersIdIsStoredEvenWhenTheRequestCarriedAnother) {
  const std::string other = "99999999-8888-4777-8666-555555555555";
  server.SetState(Fault("login", {{"status", 200},
                                  {"body", nlohmann::json({{"uuid", other},
                                                           {"session_token", "t"},
                                                           {"login_count", "not a number"},
                                                           {"extra", 1}})
                                               .dump()}}));
  Outcome o = Login(server.url(), kStoredId);
  ASSERT_EQ(o.reported, std::vector<GameState>{GameState::LoginCheck});
  EXPECT_EQ(o.tobbleIdAtCall, Util::Encrypt(other));
  EXPECT_EQ(o.tobbleId, Util::Encrypt(other));
  EXPECT_EQ(o.sessionToken, "t");
  EXPECT_EQ(o.loginJson->login_count, 0) << "a member of another type keeps its initial value";
  EXPECT_EQ(o.loginJson->js_files, "");
}

// The id is percent-encoded, with & as %26, = as %3D, space as %20 and # as %23, so it stays a
// single query value and cannot begin another member or a fragment.
TEST(LoginURL, EmptyIdHasNoQueryAndIdsCannotAddMembers) {
  EXPECT_EQ(LoginURL("http://h:1", ""), "http://h:1/v2/api/login");
  EXPECT_EQ(LoginURL("http://h:1", kStoredId), "http://h:1/v2/api/login?UUID=" + kStoredId);
  EXPECT_EQ(LoginURL("http://h", "a&admin=1 #x"),
            "http://h/v2/api/login?UUID=a%26admin%3D1%20%23x");
  // The length is given because a std::string built from the literal alone would stop at the NUL
  // after "ab". All four bytes must reach the URL, the NUL as %00.
  EXPECT_EQ(LoginURL("http://h", std::string("ab\0c", 4)), "http://h/v2/api/login?UUID=ab%00c");
}

}  // namespace
}  // namespace tobble::testing
