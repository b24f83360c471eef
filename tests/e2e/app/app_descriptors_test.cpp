// The windowed shell as an install runs it: a fixed port, the development server behind it. No
// helper process of the shell (the web view's network and web processes, bwrap, xdg-dbus-proxy)
// holds a descriptor the shell opened, and the page's Restart brings the listener up again on
// the same port.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "slow_flood.h"
#include "support/child_process.h"
#include "support/devserver_fixture.h"
#include "support/proc_fds.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class AppDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!(display && *display)) GTEST_SKIP() << "needs a display (the suite runs under Xvfb)";
    // The packaged scene with the probe that presses Restart when asked.
    auto scene = nlohmann::json::parse(ReadFile(BinaryDir() / "config" / "scenes" / "start.json"));
    scene["objects"].push_back(
        {{"name", "ReloadProbe"}, {"components", {{{"type", "ReloadProbe"}}}}});
    WriteFile(dir / "scene.json", scene.dump());
    shell = std::make_unique<ChildProcess>(
        BinaryDir() / "tests" / "e2e" / "app" / "tobble_probe",
        std::vector<std::string>{
            "--packaged", (BinaryDir() / "packaged").string(), "--cache", cache().string(),
            "--data", data().string(), "--log", log().string(), "--port", std::to_string(port),
            "--server", server.url(), "--scene", (dir / "scene.json").string(), "--non-unique"},
        dir.path(),
        std::map<std::string, std::optional<std::string>>{
            {"TOBBLE_PROBE_RELOAD", trigger().string()}});
  }
  void TearDown() override {
    if (!shell) return;
    shell->Signal(SIGTERM);
    auto status = shell->Wait(30);
    EXPECT_TRUE(status.exited && status.code == 0) << shell->Stderr();
  }

  fs::path cache() const { return dir / "cache"; }
  fs::path data() const { return dir / "data"; }
  fs::path log() const { return dir / "tobble.log"; }
  fs::path trigger() const { return dir / "press-restart"; }

  // Waits until the page has made itself visible `times` times; false at once when the
  // listener could not listen or the shell ended.
  bool PageVisible(int times, double deadline_s = 90) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_s);
    while (std::chrono::steady_clock::now() < end && shell->Running()) {
      const std::string text = ReadFile(log());
      if (text.find("cannot listen") != std::string::npos) return false;
      if (Occurrences(text, "visible timeout off") >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // What the shell holds that it opened itself: the local server's sockets (listening and
  // accepted), its connections to the game server, its files in the content root, the data
  // folder and the log. The standard streams are handed down on purpose and left out.
  std::set<std::string> ShellOwn() const {
    std::set<std::string> sockets = TcpSocketsOnPort(port);
    for (const auto& s : TcpSocketsOnPort(server.port())) sockets.insert(s);
    std::set<std::string> own;
    for (const auto& [fd, target] : DescriptorTargets(shell->pid())) {
      if (fd <= 2) continue;
      const bool ours = target == log().string() || target.rfind(cache().string(), 0) == 0 ||
                        target.rfind(data().string(), 0) == 0;
      if (ours || sockets.count(target)) own.insert(target);
    }
    return own;
  }

  // Each descriptor of a helper process that is also one of `own`, as "name fd N: target".
  std::vector<std::string> HeldByHelpers(const std::set<std::string>& own, int* helpers_read) {
    std::vector<std::string> held;
    *helpers_read = 0;
    for (pid_t helper : Descendants(shell->pid())) {
      auto fds = DescriptorTargets(helper);
      if (fds.empty()) continue;
      ++*helpers_read;
      for (const auto& [fd, target] : fds)
        if (own.count(target))
          held.push_back(CommandName(helper) + " fd " + std::to_string(fd) + ": " + target);
    }
    return held;
  }

  void ExpectNoHelperHoldsTheShellsDescriptors() {
    const auto own = ShellOwn();
    for (const auto& listening : TcpSocketsOnPort(port, /*listening_only=*/true))
      ASSERT_TRUE(own.count(listening)) << "the shell's listening socket " << listening;
    int helpers_read = 0;
    auto held = HeldByHelpers(own, &helpers_read);
    EXPECT_GE(helpers_read, 1) << "the web view's helper processes could not be read";
    EXPECT_TRUE(held.empty()) << ::testing::PrintToString(held);
  }

  TempDir dir;
  DevServerProcess server;
  const int port = FreeLoopbackPort();
  std::unique_ptr<ChildProcess> shell;
};

TEST_F(AppDescriptors, NoHelperHoldsTheShellsDescriptorsAndRestartListensOnTheSamePortAgain) {
  ASSERT_TRUE(PageVisible(1)) << ReadFile(log()) << shell->Stderr();
  ExpectNoHelperHoldsTheShellsDescriptors();

  // The page's Restart: the scene reloads and a new listener binds the same port.
  WriteFile(trigger(), "");
  ASSERT_TRUE(PageVisible(2)) << ReadFile(log());
  const std::string text = ReadFile(log());
  EXPECT_NE(text.find("ReloadProbe: pressing the page's Restart button"), std::string::npos);
  EXPECT_EQ(Occurrences(text, "HTTPServer : listening on loopback, http://localhost:" +
                                  std::to_string(port) + "/"),
            2)
      << text;
  EXPECT_EQ(text.find("cannot listen"), std::string::npos) << text;
  const auto listening = TcpSocketsOnPort(port, /*listening_only=*/true);
  EXPECT_FALSE(listening.empty());
  int helpers_read = 0;
  EXPECT_TRUE(HeldByHelpers(listening, &helpers_read).empty()) << "only the shell holds the port";
  ExpectNoHelperHoldsTheShellsDescriptors();
  EXPECT_EQ(Fetch(port, Get("/app/index.html")).status, 200);
}

// The whole shell (GLib, the cloud client, SQLite, the audio, the local server) held to 256
// descriptors, soft and hard, so that it cannot raise the limit: a thousand slow clients at the
// local port leave the page's files served and the shell running, within its descriptors.
TEST(AppDescriptorLimit, AThousandSlowClientsUnder256DescriptorsLeaveThePagesFilesServed) {
  const fs::path prlimit = "/usr/bin/prlimit";
  if (!fs::exists(prlimit)) GTEST_SKIP() << "needs prlimit (util-linux)";
  TempDir dir;
  DevServerProcess server;
  const int port = FreeLoopbackPort();
  const fs::path log = dir / "tobble.log";
  ChildProcess shell(
      prlimit,
      {"--nofile=256", "--", fs::absolute(BinaryDir() / "app" / "tobble").string(), "--headless",
       "--packaged", (BinaryDir() / "packaged").string(), "--cache", (dir / "cache").string(),
       "--data", (dir / "data").string(), "--log", log.string(), "--port", std::to_string(port),
       "--server", server.url(), "--non-unique"},
      dir.path());
  // Installed: a file of the archive is served.
  const std::vector<std::string> files = {"/app/index.html", "/app/css/tobble.css"};
  bool installed = false;
  for (int i = 0; i < 600 && !installed && shell.Running(); ++i) {
    installed = Fetch(port, Get(files[1])).status == 200;
    if (!installed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(installed) << ReadFile(log) << shell.Stderr();

  int served = 0;
  {
    SlowClientFlood flood(port, 1000);
    for (int i = 0; i < 60; ++i) {
      served += Fetch(port, Get(files[i % 2])).status == 200;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  EXPECT_EQ(served, 60);
  EXPECT_TRUE(shell.Running()) << ReadFile(log) << shell.Stderr();
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("256 descriptors allowed: at most"), std::string::npos) << text;
  EXPECT_EQ(text.find("cannot accept"), std::string::npos) << "the descriptors never ran out";
  shell.Signal(SIGTERM);
  auto status = shell.Wait(30);
  EXPECT_TRUE(status.exited && status.code == 0) << shell.Stderr();
}

}  // namespace
}  // namespace tobble::testing
