// The windowed shell whose page's web process is killed: the page is loaded again once, with
// one log line; a second kill within a minute shows InitializeError 300, whose button restarts
// the game and the page shows again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/devserver_fixture.h"
#include "support/proc_fds.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// Counts from each match's next character, so overlapping matches count too: "aa" occurs twice in
// "aaa".
int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// These must match the shell's log text, since the log is how the test follows the page.
constexpr const char* kVisible = "Page visible: its first frame is on screen";
constexpr const char* kReloaded = "the page is loaded again";
constexpr const char* kDialog = "again within a minute: InitializeError 300";

class AppCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!(display && *display)) GTEST_SKIP() << "needs a display (the suite runs under Xvfb)";
    // Adds a probe object to a copy of the start scene, leaving the built scene file as it is.
    auto scene = nlohmann::json::parse(ReadFile(BinaryDir() / "config" / "scenes" / "start.json"));
    scene["objects"].push_back(
        {{"name", "ReloadProbe"}, {"components", {{{"type", "ReloadProbe"}}}}});
    WriteFile(dir / "scene.json", scene.dump());
    shell = std::make_unique<ChildProcess>(
        BinaryDir() / "tests" / "e2e" / "app" / "tobble_probe",
        std::vector<std::string>{"--packaged", (BinaryDir() / "packaged").string(), "--cache",
                                 (dir / "cache").string(), "--data", (dir / "data").string(),
                                 "--log", log().string(), "--port", "0", "--server", server.url(),
                                 "--scene", (dir / "scene.json").string(), "--non-unique"},
        dir.path(),
        std::map<std::string, std::optional<std::string>>{
            {"TOBBLE_PROBE_DIALOG_BUTTON", button().string()}});
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when no shell was started.
    if (!shell) return;
    // A shell that survived the crashes must still end by itself with code 0 within 30 seconds of
    // SIGTERM.
    shell->Signal(SIGTERM);
    auto status = shell->Wait(30);
    EXPECT_TRUE(status.exited && status.code == 0) << shell->Stderr();
  }

  fs::path log() const { return dir / "tobble.log"; }
  fs::path button() const { return dir / "press-dialog-button"; }

  // Waits until the log holds `what` at least `times` times.
  bool LogHas(const std::string& what, int times, double deadline_s = 90) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_s);
    // Stops early if the shell has exited, rather than sitting out the deadline.
    while (std::chrono::steady_clock::now() < end && shell->Running()) {
      if (Occurrences(ReadFile(log()), what) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // kill -9 of every web process of the shell; how many there were.
  int KillWebProcesses() {
    int killed = 0;
    // Linux cuts a process's command name to 15 characters, hence the missing last letters.
    for (pid_t pid : Descendants(shell->pid()))
      if (CommandName(pid).rfind("WebKitWebProces", 0) == 0 && ::kill(pid, SIGKILL) == 0) ++killed;
    return killed;
  }

  // Members are destroyed in reverse order: the shell goes first, then the server it loads from,
  // then the folder holding its files.
  TempDir dir;
  DevServerProcess server;
  std::unique_ptr<ChildProcess> shell;
};

TEST_F(AppCrash, AKilledWebProcessReloadsThePageOnceAndASecondKillShows300WhoseButtonRestarts) {
  ASSERT_TRUE(LogHas(kVisible, 1)) << ReadFile(log()) << shell->Stderr();

  ASSERT_GE(KillWebProcesses(), 1) << "no web process below the shell";
  // Counts cover the whole log since the start, so 2 means the first showing plus the one after
  // the reload.
  ASSERT_TRUE(LogHas(kVisible, 2)) << "the page did not show again\n" << ReadFile(log());
  std::string text = ReadFile(log());
  EXPECT_EQ(Occurrences(text, kReloaded), 1) << text;
  EXPECT_NE(text.find("The page's web process crashed: the page is loaded again"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(kDialog), std::string::npos) << "no dialog after one crash\n" << text;
  EXPECT_EQ(text.find("CallOnError"), std::string::npos) << text;

  // The second within the minute: the dialog, whose button restarts the game.
  ASSERT_GE(KillWebProcesses(), 1);
  // The kill follows as soon as the page is back, to fall within the minute that turns a reload
  // into the dialog.
  ASSERT_TRUE(LogHas(kDialog, 1)) << ReadFile(log());
  // Still 1: the second crash must not reload the page as well.
  EXPECT_EQ(Occurrences(ReadFile(log()), kReloaded), 1);
  // The shell was given this path in TOBBLE_PROBE_DIALOG_BUTTON. The file is created only now,
  // once the dialog is logged, and the probe's log line then confirms the press.
  WriteFile(button(), "");
  ASSERT_TRUE(LogHas("ReloadProbe: pressing the button of dialog ERROR：0300", 1))
      << ReadFile(log());
  // The third showing belongs to the restarted game, after the first start and the reload.
  ASSERT_TRUE(LogHas(kVisible, 3)) << "the restarted game shows no page\n" << ReadFile(log());
  EXPECT_TRUE(shell->Running()) << "the button quit the game";
}

}  // namespace
}  // namespace tobble::testing
