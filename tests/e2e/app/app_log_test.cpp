// The shell's log as a studio reads it: where it goes, what a line looks like, its rotation,
// and the line every dialog leaves.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_port.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// "2026-05-04 13:02:07.415 I text": the local date and time with milliseconds, then the level.
const std::regex kStamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [IE] .*$)");

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class AppLog : public ::testing::Test {
 protected:
  // A headless start against a game server port where nothing listens.
  std::vector<std::string> Args(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--headless",
                                     "--packaged",
                                     (BinaryDir() / "packaged").string(),
                                     "--cache",
                                     (dir / "cache").string(),
                                     "--data",
                                     (dir / "data").string(),
                                     "--port",
                                     std::to_string(port.port()),
                                     "--server",
                                     ServerUrl(),
                                     "--non-unique"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::string ServerUrl() const { return "http://127.0.0.1:" + std::to_string(closed_port); }
  // The environment of a start: the state folder is the test's.
  std::map<std::string, std::optional<std::string>> Env() const {
    return {{"XDG_STATE_HOME", (dir / "state").string()}};
  }
  // Runs until `text` is in `log`, then ends the shell with SIGTERM.
  std::string RunUntil(const std::vector<std::string>& args, const fs::path& log,
                       const std::string& text, const std::string& name = "run") {
    fs::create_directories(dir / name);
    ChildProcess child(Shell(), args, dir / name, Env());
    EXPECT_TRUE(WaitForText(child, log, text, 60))
        << (fs::exists(log) ? ReadFile(log) : "no log") << child.Stderr();
    child.Signal(SIGTERM);
    const ExitStatus status = child.Wait();
    EXPECT_TRUE(status.exited && status.code == 0) << child.Stderr();
    return child.Stderr();
  }
  static fs::path Shell() { return BinaryDir() / "app" / "tobble"; }

  TempDir dir;
  TestPort port;
  const int closed_port = FreeLoopbackPort();
};

// The version check cannot connect: one E line names the dialog, its code and the request.
TEST_F(AppLog, AStartAgainstAClosedPortLogsTheNetworkDialogWithCodeAndUrl) {
  const fs::path log = dir / "tobble.log";
  RunUntil(Args({"--log", log.string()}), log, "Dialog : ");
  const std::string text = ReadFile(log);
  std::vector<std::string> dialogs;
  for (const auto& line : Lines(text)) {
    EXPECT_TRUE(std::regex_match(line, kStamped)) << line;
    if (line.find("Dialog : ") != std::string::npos) dialogs.push_back(line);
  }
  ASSERT_EQ(dialogs.size(), 1u) << text;
  const std::regex expected(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} E Dialog : Network, code 0050: GET )" +
      ServerUrl() + R"(/v2/api/appversion/\w+: connection error: .+$)");
  EXPECT_TRUE(std::regex_match(dialogs[0], expected)) << dialogs[0];
}

// Without --log the log is the state folder's; stderr, not a terminal here, gets none of it.
TEST_F(AppLog, WithoutLogFlagTheLogIsInTheStateFolderAndNotOnStderr) {
  const fs::path log = dir / "state" / "tobble" / "tobble.log";
  const std::string err = RunUntil(Args({}), log, "Dialog : ");
  EXPECT_NE(ReadFile(log).find("starting: scene"), std::string::npos);
  EXPECT_EQ(err.find("starting: scene"), std::string::npos) << err;
  EXPECT_EQ(err.find("Dialog : "), std::string::npos) << err;

  // --log names another file in its place: the state folder's gets nothing more.
  const auto before = fs::file_size(log);
  const fs::path other = dir / "other.log";
  RunUntil(Args({"--log", other.string()}), other, "Dialog : ", "second");
  EXPECT_EQ(fs::file_size(log), before);
  EXPECT_NE(ReadFile(other).find("starting: scene"), std::string::npos);
}

// With 1 KiB files and two of them, four starts of some 800 bytes each: the first lines go,
// the rest are kept in tobble.log.1 and tobble.log, oldest first, no file past the limit and no
// line cut.
TEST_F(AppLog, TheLogRotatesAtTheConfiguredSizeAndKeepsTheConfiguredFiles) {
  nlohmann::json settings =
      nlohmann::json::parse(ReadFile(BinaryDir() / "config" / "settings.json"));
  settings["logFileKiB"] = 1;
  settings["logFileCount"] = 2;
  WriteFile(dir / "settings.json", settings.dump());
  const fs::path log = dir / "state" / "tobble" / "tobble.log";
  const int kStarts = 4;
  for (int run = 0; run < kStarts; ++run) {
    const fs::path here = dir / ("run" + std::to_string(run));
    fs::create_directories(here);
    ChildProcess child(
        Shell(), Args({"--settings", (dir / "settings.json").string(), "--exit-after", "0.5"}),
        here, Env());
    const ExitStatus status = child.Wait();
    ASSERT_TRUE(status.exited && status.code == 0) << run << ": " << child.Stderr();
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(log.parent_path()))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files, (std::vector<std::string>{"tobble.log", "tobble.log.1"}));
  std::vector<std::string> kept;  // oldest first
  for (const char* name : {"tobble.log.1", "tobble.log"}) {
    const std::string text = ReadFile(log.parent_path() / name);
    EXPECT_LE(text.size(), 1024u) << name;
    EXPECT_GT(text.size(), 0u) << name;
    for (const auto& line : Lines(text)) {
      EXPECT_TRUE(std::regex_match(line, kStamped)) << name << ": a line cut short: " << line;
      kept.push_back(line);
    }
  }
  EXPECT_TRUE(std::is_sorted(
      kept.begin(), kept.end(),
      [](const std::string& a, const std::string& b) { return a.substr(0, 23) < b.substr(0, 23); }))
      << "the older file holds the older lines";
  ASSERT_FALSE(kept.empty());
  EXPECT_NE(kept.back().find("Tobble stopped"), std::string::npos) << kept.back();
  const auto starts = std::count_if(kept.begin(), kept.end(), [](const std::string& line) {
    return line.find(" starting: ") != std::string::npos;
  });
  EXPECT_LT(starts, kStarts) << "the first start's lines went with the oldest file";
}

}  // namespace
}  // namespace tobble::testing
