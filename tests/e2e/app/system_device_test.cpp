/*
 * Runs SystemDevice against the process environment, temporary files and GLib's network monitor.
 * Language answers are checked from a table of environments, operating system names from
 * os-release files written on the spot, and the other facts from AppSettings, an Engine and the
 * shared NetworkWatch. ScopedEnv and ScopedAppSettings put the surrounding state in place for one
 * scope, so they must be made before the query they influence and stay alive until it has been
 * answered.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "platform/network_watch.h"
#include "shell/foundation/locale.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

// Sets (or unsets, for nullopt) environment variables and puts the old values back.
class ScopedEnv {
 public:
  // Each old value is stored before the new one is set, with nullopt for a variable that did not
  // exist, so the destructor can tell "was unset" from "was empty". The text is copied into a
  // string because the pointer from getenv may stop being valid once setenv runs.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Set(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) Set(name, value);
  }

 private:
  // An empty string still sets the variable, which is different from removing it; the
  // EmptyVariablesAreSkipped case depends on that difference. The last argument of setenv lets it
  // replace an existing value.
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// One row of the table: the environment to set up, where nullopt means the variable is removed,
// then the raw text the device should report and the Locale that text should map to.
struct LanguageCase {
  std::string name;
  std::optional<std::string> lc_all, lc_messages, lang, language;
  std::string system_language;
  Locale locale;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name on a
// failure instead of a dump of the struct's bytes.
void PrintTo(const LanguageCase& c, std::ostream* out) {
  *out << c.name;
}

class SystemLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(SystemLanguage, ComesFromTheLocaleEnvironmentInPriorityOrder) {
  const auto& c = GetParam();
  // All four variables are set or removed in every case, so the locale of the machine running the
  // tests cannot leak into the result.
  ScopedEnv env({{"LC_ALL", c.lc_all},
                 {"LC_MESSAGES", c.lc_messages},
                 {"LANG", c.lang},
                 {"LANGUAGE", c.language}});
  SystemDevice device;
  EXPECT_EQ(device.SystemLanguage(), c.system_language);
  // Mapping is a step of its own: the device reports "fr_FR.UTF-8" with its encoding suffix, and
  // only LocaleFromSystemLanguage turns that into EN_US.
  EXPECT_EQ(LocaleFromSystemLanguage(device.SystemLanguage()), c.locale);
}

const std::nullopt_t unset = std::nullopt;

// The values after the name are LC_ALL, LC_MESSAGES, LANG and LANGUAGE, in that order. Empty
// values and the names C, C.UTF-8 and POSIX are passed over: with LC_ALL "C" and LC_MESSAGES
// "POSIX" the answer is LANG's "zh_CN.GB2312". From the list "ko:ja:en" only "ko" is reported. The
// closing lambda makes the row's name part of the test's name, so names must be unique and contain
// no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Device, SystemLanguage,
    ::testing::Values(
        LanguageCase{"LcAllWins", "ja_JP.UTF-8", "ko_KR.UTF-8", "en_US.UTF-8", unset, "ja_JP.UTF-8",
                     Locale::JA_JP},
        LanguageCase{"LcMessagesBeforeLang", unset, "ko_KR.UTF-8", "en_US.UTF-8", unset,
                     "ko_KR.UTF-8", Locale::KO_KR},
        LanguageCase{"LangAlone", unset, unset, "zh_TW.UTF-8", unset, "zh_TW.UTF-8", Locale::ZH_TW},
        LanguageCase{"ChineseWithoutScript", unset, unset, "zh", unset, "zh", Locale::ZH_CN},
        LanguageCase{"HongKongIsTraditional", unset, unset, "zh_HK.UTF-8", unset, "zh_HK.UTF-8",
                     Locale::ZH_TW},
        LanguageCase{"EmptyVariablesAreSkipped", "", "", "vi_VN", unset, "vi_VN", Locale::VI_VN},
        LanguageCase{"PortableLocaleNamesNoLanguage", "C", "POSIX", "zh_CN.GB2312", unset,
                     "zh_CN.GB2312", Locale::ZH_CN},
        LanguageCase{"CUtf8NamesNoLanguage", "C.UTF-8", unset, "ja_JP.UTF-8", unset, "ja_JP.UTF-8",
                     Locale::JA_JP},
        LanguageCase{"FrenchIsEnglish", unset, unset, "fr_FR.UTF-8", unset, "fr_FR.UTF-8",
                     Locale::EN_US},
        LanguageCase{"LanguageListFirstEntry", unset, unset, unset, "ko:ja:en", "ko",
                     Locale::KO_KR},
        LanguageCase{"NothingSetIsEnglish", unset, unset, unset, unset, "en_US", Locale::EN_US}),
    [](const auto& info) { return info.param.name; });

class OperatingSystem : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(OperatingSystem, PrettyNameOfTheFirstOsReleaseFileThatExists) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // Quotes of either kind are stripped, backslash escapes are resolved, and blanks or a carriage
  // return after the closing quote are dropped. An opening quote without a partner stays in the
  // name. A file with no PRETTY_NAME, or an empty one, gives "Linux".
  const Case cases[] = {
      {R"x(PRETTY_NAME="Debian GNU/Linux 12 (bookworm)")x", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 39'", "Fedora Linux 39"},
      {"PRETTY_NAME=Arch", "Arch"},
      {R"x(PRETTY_NAME="A \"quoted\" \$name\\")x", R"(A "quoted" $name\)"},
      {"PRETTY_NAME=\"Trailing\"  \r", "Trailing"},
      {R"x(PRETTY_NAME="unterminated)x", R"("unterminated)"},
      {"NAME=Plain", "Linux"},
      {"PRETTY_NAME=", "Linux"},
  };
  for (const auto& c : cases) {
    // The commented-out PRETTY_NAME stands before the real line, so a reader that ignored the
    // leading # would answer "comment".
    WriteFile(dir / "os-release", "ID=test\n# PRETTY_NAME=comment\n" + c.line + "\nVERSION=1\n");
    SystemDevice device({dir / "missing", dir / "os-release", dir / "later"});
    EXPECT_EQ(device.OperatingSystem(), c.expected) << c.line;
  }
}

TEST_F(OperatingSystem, FallsBackToTheNextFileAndThenToLinux) {
  WriteFile(dir / "usr-lib-os-release", "PRETTY_NAME=\"Vendor OS\"\n");
  // The first path is never written, so the name has to come from the second one.
  EXPECT_EQ(SystemDevice({dir / "etc-os-release", dir / "usr-lib-os-release"}).OperatingSystem(),
            "Vendor OS");
  EXPECT_EQ(SystemDevice({dir / "none"}).OperatingSystem(), "Linux");
}

TEST(AppFacts, VersionPackageAndDevelopmentFlagComeFromTheSettingsFile) {
  TempDir dir;
  // Made once, before any settings are in place, and used for every row: the answers must follow
  // the settings current at each call.
  SystemDevice device;
  struct Case {
    std::string json;
    std::string version, package;
    bool development;
  };
  const Case cases[] = {
      {R"({"appVersion":"2.4.1","packageId":"org.example.game","developmentBuild":true})", "2.4.1",
       "org.example.game", true},
      {R"({"appVersion":"0.9","packageId":"a.b","developmentBuild":false})", "0.9", "a.b", false},
      // A release build that leaves the flag out is not a development build.
      {R"({"appVersion":"3.0.0","packageId":"c.d"})", "3.0.0", "c.d", false},
  };
  for (const auto& c : cases) {
    // With the cipher's settings, which every settings file carries.
    auto json = nlohmann::json::parse(c.json);
    json["cryptKey"] = "0123456789abcdef0123456789abcdef";
    json["cryptIV"] = "0123456789abcdef";
    WriteFile(dir / "settings.json", json.dump());
    // Lives for one pass of the loop, so a row's settings are in force only for its own three
    // checks.
    ScopedAppSettings settings(AppSettings::Load(dir / "settings.json"));
    EXPECT_EQ(device.AppVersion(), c.version) << c.json;
    EXPECT_EQ(device.PackageId(), c.package) << c.json;
    EXPECT_EQ(device.IsDevelopmentBuild(), c.development) << c.json;
  }
}

TEST(AppFacts, ALinkNoProgramCanOpenIsLoggedWithTheReason) {
  // An empty desktop: no application is registered for any scheme.
  TempDir dir;
  ScopedEnv env({{"XDG_DATA_HOME", (dir / "data").string()},
                 {"XDG_DATA_DIRS", (dir / "dirs").string()},
                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                 {"XDG_CONFIG_DIRS", (dir / "config-dirs").string()},
                 {"GTK_USE_PORTAL", "0"}});
  LogCapture log;
  SystemDevice().OpenURL("appstream://com.example.tobble.nohandler");
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 matches only at the start of the line, so this checks a prefix; the next
  // check then requires some text after it.
  EXPECT_EQ(lines[0].rfind("Cannot open appstream://com.example.tobble.nohandler: ", 0), 0u)
      << lines[0];
  EXPECT_GT(lines[0].size(),
            std::string("Cannot open appstream://com.example.tobble.nohandler: ").size())
      << "with the reason";
}

TEST(AppFacts, QuitAsksTheRunningEngineToStop) {
  // Quit is given no engine, so one has to exist before the call. The call only raises the
  // request, and the engine can still be queried afterwards.
  Engine engine{ComponentRegistry{}};
  SystemDevice device;
  EXPECT_FALSE(engine.QuitRequested());
  device.Quit();
  EXPECT_TRUE(engine.QuitRequested());
}

// The monitor is made on the watch's own thread; the main thread only reads its answer, and
// stopping ends that thread.
TEST(AppFacts, ReachabilityIsAnsweredFromTheWatchThread) {
  ScopedAppSettings settings(AppSettings{});
  SystemDevice device;
  NetworkWatch& watch = NetworkWatch::Shared();
  // The first answer may come before the monitor exists, so its value is dropped and only the time
  // it took is checked.
  const auto start = std::chrono::steady_clock::now();
  (void)device.IsNetworkReachable();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50))
      << "the main thread waited for the monitor";
  // Waits at most 500 times 10 ms, about five seconds, and stops as soon as the watch has
  // answered.
  for (int i = 0; i < 500 && !watch.Answered(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(watch.Answered()) << "the watch thread never made its monitor";
  // Whether the test machine has a network is not known here, so GLib's own answer serves as the
  // expected value.
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  EXPECT_EQ(device.IsNetworkReachable(),
            static_cast<bool>(g_network_monitor_get_network_available(monitor)));
  watch.Stop();
  watch.Stop();  // a second stop does nothing
}

// The expected false does not depend on the machine's network or on whether the watch has
// answered.
TEST(AppFacts, OfflineFlagWinsOverTheMonitor) {
  ScopedAppSettings settings{AppSettings()};
  settings.get().MutableOptions().offline = true;
  EXPECT_FALSE(SystemDevice().IsNetworkReachable());
}

TEST(AppFacts, LocaleFlagWinsOverTheEnvironment) {
  ScopedEnv env({{"LC_ALL", std::string("ja_JP.UTF-8")}});
  ScopedAppSettings settings{AppSettings()};
  // LC_ALL outranks the other locale variables, yet the option wins, and its text comes back
  // exactly as written.
  settings.get().MutableOptions().locale = "ko-kr";
  EXPECT_EQ(SystemDevice().SystemLanguage(), "ko-kr");
}

}  // namespace
}  // namespace tobble::testing
