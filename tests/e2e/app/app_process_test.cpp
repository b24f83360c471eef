// The shell as a process: its command line, its clean end on signals, and the one-line
// failures of a broken scene or settings file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/preferences.h"
#include "support/child_process.h"
#include "support/sqlite_lock.h"
#include "support/test_port.h"
#include "support/test_support.h"

#ifndef TOBBLE_EXPECTED_VERSION
#error "the build passes the project version"
#endif

namespace tobble::testing {
namespace {

std::filesystem::path Shell() {
  return BinaryDir() / "app" / "tobble";
}
// The same main() with probe components that leave marks in the preferences.
std::filesystem::path ProbeShell() {
  return BinaryDir() / "tests" / "e2e" / "app" / "tobble_probe";
}
std::filesystem::path Packaged() {
  return BinaryDir() / "packaged";
}
std::filesystem::path Config() {
  return BinaryDir() / "config";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class AppProcess : public ::testing::Test {
 protected:
  // The flags every run gets: the test's directories, log file and listener port (the same
  // for every run of the test, as an install's are), and a game server address where nothing
  // answers, so the boot takes the same path on every machine.
  std::vector<std::string> RunArgs(std::vector<std::string> extra) const {
    const int silent = FreeLoopbackPort();  // ephemeral, so never the test's port
    std::vector<std::string> args = {"--packaged",  Packaged().string(),
                                     "--cache",     (dir / "cache").string(),
                                     "--data",      (dir / "data").string(),
                                     "--log",       log().string(),
                                     "--port",      std::to_string(port.port()),
                                     "--server",    "http://127.0.0.1:" + std::to_string(silent),
                                     "--non-unique"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::filesystem::path log() const { return dir / "tobble.log"; }
  TempDir dir;
  TestPort port;  // the shell's local server
};

TEST_F(AppProcess, HelpNamesEveryFlagAndVersionPrintsTheVersion) {
  for (const std::string flag : {"--help", "-h"}) {
    ChildProcess child(Shell(), {flag}, dir.path());
    auto status = child.Wait();
    ASSERT_TRUE(status.exited) << flag;
    EXPECT_EQ(status.code, 0) << flag;
    const std::string out = child.Stdout();
    EXPECT_EQ(out.rfind("usage: tobble", 0), 0u) << out;
    for (const char* named :
         {"--headless", "--config", "--scene", "--settings", "--packaged", "--cache", "--data",
          "--port", "--server", "--log", "--devtools", "--help", "--version"})
      EXPECT_NE(out.find(named), std::string::npos) << flag << " does not mention " << named;
  }
  ChildProcess child(Shell(), {"--version"}, dir.path());
  auto status = child.Wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(child.Stdout(), "tobble " TOBBLE_EXPECTED_VERSION "\n");
  EXPECT_EQ(child.Stderr(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "--version starts nothing";
}

// The served folder holds web content only; the settings (with the cipher key) and the scenes
// come from the configuration folder, which --config names.
TEST_F(AppProcess, SettingsAndSceneComeFromTheConfigFolderNotThePackagedOne) {
  namespace fs = std::filesystem;
  EXPECT_TRUE(fs::is_regular_file(Config() / "settings.json"));
  EXPECT_TRUE(fs::is_regular_file(Config() / "scenes" / "start.json"));
  EXPECT_FALSE(fs::exists(Packaged() / "settings.json"));
  EXPECT_FALSE(fs::exists(Packaged() / "scenes"));

  // An empty folder: the settings file is looked for in it, nowhere else.
  const fs::path config = dir / "config";
  fs::create_directories(config);
  auto first_error = [&] {
    ChildProcess child(Shell(), RunArgs({"--headless", "--config", config.string()}), dir.path());
    auto status = child.Wait();
    EXPECT_TRUE(status.exited && status.code == 1) << child.Stderr();
    return child.Stderr();
  };
  EXPECT_NE(first_error().find("settings file " + (config / "settings.json").string() +
                               ": cannot be read"),
            std::string::npos);
  // With the settings there, the scene is the next thing it reads from the folder.
  fs::copy_file(Config() / "settings.json", config / "settings.json");
  EXPECT_NE(first_error().find("scene file " + (config / "scenes" / "start.json").string() +
                               ": cannot be read"),
            std::string::npos);
}

struct SignalCase {
  std::string name;
  bool probe;  // run the probe copy, whose marks show the quit hooks ran and were saved
  int signal;
  bool window;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

class AppSignal : public AppProcess, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(AppSignal, EndsWithStatusZeroAfterQuitHooksAndSave) {
  const auto& c = GetParam();
  const char* display = std::getenv("DISPLAY");
  if (c.window && !(display && *display))
    GTEST_SKIP() << "needs a display (the suite runs under Xvfb)";

  std::vector<std::string> extra;
  if (!c.window) extra.push_back("--headless");
  if (c.probe) {
    // The packaged scene with one probe object added.
    auto scene = nlohmann::json::parse(ReadFile(Config() / "scenes" / "start.json"));
    scene["objects"].push_back({{"name", "QuitProbe"}, {"components", {{{"type", "QuitProbe"}}}}});
    WriteFile(dir / "scene.json", scene.dump());
    extra.insert(extra.end(), {"--scene", (dir / "scene.json").string()});
  }
  ChildProcess child(c.probe ? ProbeShell() : Shell(), RunArgs(extra), dir.path());
  // The probe logs from its first frame; the plain shell once its signal handlers are set.
  const std::string ready = c.probe ? "QuitProbe started" : "starting";
  ASSERT_TRUE(WaitForText(child, log(), ready)) << child.Stderr();
  child.Signal(c.signal);
  auto status = child.Wait();
  ASSERT_TRUE(status.exited) << "ended by signal " << status.signal << "\n" << child.Stderr();
  EXPECT_EQ(status.code, 0) << child.Stderr();
  EXPECT_NE(ReadFile(log()).find("Tobble stopped"), std::string::npos) << ReadFile(log());
  ASSERT_TRUE(std::filesystem::exists(dir / "data" / "preferences.db"));

  if (c.probe) {
    Preferences saved(dir / "data" / "preferences.db");
    EXPECT_EQ(saved.GetString("QuitProbe.started"), "yes") << "a value set while running is saved";
    ASSERT_TRUE(saved.HasKey("QuitProbe.framesBeforeQuit")) << "the quit hook ran before the save";
    EXPECT_GE(saved.GetInt("QuitProbe.framesBeforeQuit"), 1) << "frames ran before the signal";
  }
}

INSTANTIATE_TEST_SUITE_P(App, AppSignal,
                         ::testing::Values(SignalCase{"HeadlessSigterm", false, SIGTERM, false},
                                           SignalCase{"HeadlessSigint", false, SIGINT, false},
                                           SignalCase{"ProbeHeadlessSigterm", true, SIGTERM, false},
                                           SignalCase{"ProbeHeadlessSigint", true, SIGINT, false},
                                           SignalCase{"HeadlessSighup", false, SIGHUP, false},
                                           SignalCase{"ProbeHeadlessSighup", true, SIGHUP, false},
                                           SignalCase{"WindowSigterm", false, SIGTERM, true},
                                           SignalCase{"ProbeWindowSigterm", true, SIGTERM, true},
                                           SignalCase{"ProbeWindowSighup", true, SIGHUP, true}),
                         [](const auto& info) { return info.param.name; });

// True once process `pid` blocks `signal` (its status's SigBlk mask), within five seconds.
bool WaitUntilBlocked(pid_t pid, int signal) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigBlk:", 0) == 0 &&
          (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1)
        return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// A quit signal a few milliseconds after the start, while the shell's libraries still load
// and before any handler could exist, still ends the shell through its own quit path.
TEST_F(AppProcess, ASignalInTheFirstMillisecondsEndsWithStatusZero) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    std::filesystem::remove(log());
    ChildProcess child(Shell(), RunArgs({"--headless"}), dir.path());
    // From the launcher's first instruction on; before it, in the exec itself, no program can
    // hold a signal, and on a loaded machine 10 ms may not reach it.
    ASSERT_TRUE(WaitUntilBlocked(child.pid(), signal)) << "the launcher never blocked " << signal;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    child.Signal(signal);
    auto status = child.Wait(30);
    ASSERT_TRUE(status.exited) << "signal " << signal << " ended it by signal " << status.signal
                               << "\n"
                               << child.Stderr();
    EXPECT_EQ(status.code, 0) << child.Stderr();
    EXPECT_NE(ReadFile(log()).find("Tobble stopped"), std::string::npos) << signal;
  }
}

// A low soft limit of descriptors (as a service manager may set) is raised to the hard one at
// the start, before the local server fits its connection cap to what it finds.
TEST_F(AppProcess, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  const std::filesystem::path prlimit = "/usr/bin/prlimit";
  if (!std::filesystem::exists(prlimit)) GTEST_SKIP() << "needs prlimit (util-linux)";
  std::vector<std::string> args = {"--nofile=256:4096", "--",
                                   std::filesystem::absolute(Shell()).string()};
  for (auto& arg : RunArgs({"--headless"})) args.push_back(arg);
  ChildProcess child(prlimit, args, dir.path());
  ASSERT_TRUE(WaitForText(child, log(), "HTTPServer : listening")) << child.Stderr();
  std::ifstream in("/proc/" + std::to_string(child.pid()) + "/limits");
  std::string line, soft, hard;
  while (std::getline(in, line))
    if (line.rfind("Max open files", 0) == 0) std::istringstream(line.substr(14)) >> soft >> hard;
  EXPECT_EQ(soft, "4096") << "raised while it runs";
  EXPECT_EQ(hard, "4096");
  const std::string text = ReadFile(log());
  EXPECT_NE(text.find("descriptor limit raised from 256 to 4096"), std::string::npos) << text;
  EXPECT_EQ(text.find("descriptors allowed"), std::string::npos) << "the cap had no need to drop";
  child.Signal(SIGTERM);
  auto status = child.Wait();
  EXPECT_TRUE(status.exited && status.code == 0) << child.Stderr();
}

// Without a sound card ALSA writes a dozen lines of its own to stderr before SDL plays silently;
// the shell keeps only the first, as one log line.
TEST_F(AppProcess, AlsaMessagesBecomeOneLogLine) {
  ChildProcess child(Shell(), RunArgs({"--headless"}), dir.path(), {{"SDL_AUDIODRIVER", "alsa"}});
  ASSERT_TRUE(WaitForText(child, log(), "Audio : ")) << child.Stderr();
  child.Signal(SIGTERM);
  ASSERT_TRUE(child.Wait().exited);
  const std::string text = ReadFile(log());
  if (text.find("no audio device") == std::string::npos)
    GTEST_SKIP() << "this machine has a sound card, so ALSA has nothing to complain about";
  for (const auto& line : Lines(child.Stderr()))
    EXPECT_EQ(line.find("ALSA lib"), std::string::npos) << "ALSA wrote to stderr: " << line;
  int alsa_lines = 0;
  for (const auto& line : Lines(text))
    if (line.find("Audio : ALSA ") != std::string::npos) ++alsa_lines;
  EXPECT_EQ(alsa_lines, 1) << text;
}

struct BadInput {
  std::string name;
  std::optional<std::string> scene;     // text of the scene file; nullopt: the file is missing
  std::optional<std::string> settings;  // same for the settings file; "" keeps the packaged one
  std::vector<std::string> expected;    // what the error line must name
  std::vector<std::string> extra_args = {};
};

void PrintTo(const BadInput& c, std::ostream* out) {
  *out << c.name;
}

TEST_F(AppProcess, APreferencesFileLockedByAnotherProcessStopsTheStartWithOneLine) {
  {
    Preferences prefs(dir / "data" / "preferences.db");
    prefs.SetString("TobbleID", "kept");
    ASSERT_TRUE(prefs.Save());
  }
  SqliteLockHolder lock(dir / "data" / "preferences.db", -1);
  ASSERT_TRUE(lock.held());
  ChildProcess child(Shell(), RunArgs({"--headless"}), dir.path());
  auto status = child.Wait(30);
  ASSERT_TRUE(status.exited) << "ended by signal " << status.signal << "\n" << child.Stderr();
  EXPECT_NE(status.code, 0);
  std::vector<std::string> lines = Lines(child.Stderr());
  ASSERT_EQ(lines.size(), 1u) << child.Stderr();
  EXPECT_NE(lines[0].find("tobble: preferences file"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("locked by another process"), std::string::npos) << lines[0];
  lock.Release();
  EXPECT_EQ(Preferences(dir / "data" / "preferences.db").GetString("TobbleID"), "kept");
  for (auto& e : std::filesystem::directory_iterator(dir / "data"))
    EXPECT_EQ(e.path().filename().string().find("corrupt"), std::string::npos) << e.path();
}

const std::string kKeep = "";

std::string SceneWith(const std::string& component_json) {
  return R"({"name":"start","objects":[{"name":"GameData","components":[{"type":"GameData"}]},)"
         R"({"name":"GameController","components":[)" +
         component_json + "]}]}";
}

class AppBadInput : public AppProcess, public ::testing::WithParamInterface<BadInput> {};

// Each row stops the start with status 1 and one line on stderr that names the file (or the
// flag), the key and what is wrong.
TEST_P(AppBadInput, FailsWithOneLineNamingTheFileAndTheObject) {
  const auto& c = GetParam();
  std::vector<std::string> extra = {"--headless"};
  if (!c.scene || !c.scene->empty()) {
    if (c.scene) WriteFile(dir / "scene.json", *c.scene);
    extra.insert(extra.end(), {"--scene", (dir / "scene.json").string()});
  }
  if (!c.settings || !c.settings->empty()) {
    if (c.settings) WriteFile(dir / "settings.json", *c.settings);
    extra.insert(extra.end(), {"--settings", (dir / "settings.json").string()});
  }
  extra.insert(extra.end(), c.extra_args.begin(), c.extra_args.end());

  ChildProcess child(Shell(), RunArgs(extra), dir.path());
  auto status = child.Wait();
  ASSERT_TRUE(status.exited) << "ended by signal " << status.signal << "\n" << child.Stderr();
  EXPECT_EQ(status.code, 1);
  // The log's lines go to its file (stderr is no terminal here): stderr has the error alone.
  const std::vector<std::string> errors = Lines(child.Stderr());
  ASSERT_EQ(errors.size(), 1u) << child.Stderr();
  EXPECT_EQ(errors[0].rfind("tobble: ", 0), 0u) << errors[0];
  for (const auto& named : c.expected)
    EXPECT_NE(errors[0].find(named), std::string::npos) << errors[0] << "\nshould name: " << named;
}

INSTANTIATE_TEST_SUITE_P(
    App, AppBadInput,
    ::testing::Values(
        BadInput{"SceneMissing", std::nullopt, kKeep, {"scene.json", "cannot be read"}},
        BadInput{"SceneNotJson", R"({"objects": [)", kKeep, {"scene.json", "not JSON"}},
        BadInput{"SceneNotAnObject", "[1, 2]", kKeep, {"scene.json", "must be a JSON object"}},
        BadInput{"SceneUnknownComponentType",
                 R"({"objects":[{"name":"Spinner","components":[{"type":"NoSuchThing"}]}]})",
                 kKeep,
                 {"scene.json", "object 'Spinner'", "unknown component type 'NoSuchThing'"}},
        BadInput{"SceneSettingOfWrongType",
                 SceneWith(R"({"type":"GameController","Target":"develop","FPS":"thirty"})"),
                 kKeep,
                 {"scene.json", "object 'GameController'", "setting 'FPS' must be an integer"}},
        BadInput{"SceneTableOfWrongType",
                 SceneWith(R"({"type":"GameController","ApiURL":"http://127.0.0.1:1"})"),
                 kKeep,
                 {"scene.json", "object 'GameController'", "setting 'ApiURL' must be a list"}},
        BadInput{"SettingsMissing", kKeep, std::nullopt, {"settings.json", "cannot be read"}},
        BadInput{"SettingsNotJson", kKeep, "appVersion = 1", {"settings.json", "not JSON"}},
        BadInput{"SettingsNotAnObject", kKeep, "[]", {"settings.json", "must be a JSON object"}},
        BadInput{"SettingsValueOfWrongType",
                 kKeep,
                 R"({"appVersion": 3})",
                 {"settings.json", "'appVersion' must be a string"}},
        BadInput{"SettingsWindowSizeOfWrongType",
                 kKeep,
                 R"({"windowWidth": "wide"})",
                 {"settings.json", "'windowWidth' must be a whole number"}},
        BadInput{"SettingsTimeOutNotAbove0",
                 kKeep,
                 R"({"httpTimeoutSeconds": 0})",
                 {"settings.json", "'httpTimeoutSeconds' must be a number of seconds above 0"}},
        BadInput{"SettingsWithoutCryptKey",
                 kKeep,
                 R"({"cryptIV": "0123456789abcdef"})",
                 {"settings.json", "'cryptKey' is missing"}},
        BadInput{"SettingsWithoutCryptIV",
                 kKeep,
                 R"({"cryptKey": "0123456789abcdef0123456789abcdef"})",
                 {"settings.json", "'cryptIV' is missing"}},
        BadInput{
            "SettingsCryptKeyOfWrongLength",
            kKeep,
            R"({"cryptKey": "0123456789abcdef0123456789abcde", "cryptIV": "0123456789abcdef"})",
            {"settings.json", "'cryptKey' must be 32 ASCII characters, not 31"}},
        BadInput{
            "SettingsCryptIVOfWrongLength",
            kKeep,
            R"({"cryptKey": "0123456789abcdef0123456789abcdef", "cryptIV": "0123456789abcdef0"})",
            {"settings.json", "'cryptIV' must be 16 ASCII characters, not 17"}},
        BadInput{"SettingsCryptKeyNotText",
                 kKeep,
                 R"({"cryptKey": 5, "cryptIV": "0123456789abcdef"})",
                 {"settings.json", "'cryptKey' must be a string"}},
        BadInput{"SettingsWindowTitleOfWrongType",
                 kKeep,
                 R"({"windowTitle": 5})",
                 {"settings.json", "'windowTitle' must be a string"}},
        BadInput{"SettingsCloudNotAnObject",
                 kKeep,
                 R"({"cloud": "http://127.0.0.1:1"})",
                 {"settings.json", "'cloud' must be a JSON object"}},
        BadInput{"SceneAppUrlWithoutFinalSlash",
                 SceneWith(R"({"type":"GameController","AppURL":[)"
                           R"({"Key":"develop","Value":"http://127.0.0.1:50100"}]})"),
                 kKeep,
                 {"scene.json", "object 'GameController'", "setting 'AppURL'", "row 'develop'",
                  "http://127.0.0.1:50100", "must end in \"/\""}},
        BadInput{"ServerNotHttp",
                 kKeep,
                 kKeep,
                 {"--server", "'ftp://127.0.0.1'"},
                 {"--server", "ftp://127.0.0.1"}},
        BadInput{"ServerWithoutScheme",
                 kKeep,
                 kKeep,
                 {"--server", "'127.0.0.1:50100'"},
                 {"--server", "127.0.0.1:50100"}},
        BadInput{"UnknownFlag", kKeep, kKeep, {"unknown option '--frobnicate'"}, {"--frobnicate"}},
        BadInput{"PortOutOfRange", kKeep, kKeep, {"--port", "70000"}, {"--port", "70000"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tobble::testing
