// A windowed start whose session bus is missing or silent (it takes connections and never
// answers): the shell goes on without a bus and the web view, sandbox and all, shows the page.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/files/beneath.h"
#include "support/child_process.h"
#include "support/devserver_fixture.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// A bus socket that is listened on and never accepted from: a connection is made and nothing
// ever answers it.
UniqueFd SilentBus(const fs::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 64) != 0)
    return UniqueFd();
  return fd;
}

struct BusCase {
  std::string name;
  bool silent;  // false: the address names a socket that does not exist
};

class AppSessionBus : public ::testing::TestWithParam<BusCase> {};

TEST_P(AppSessionBus, AWindowedStartWithoutAWorkingBusReachesThePage) {
  const char* display = std::getenv("DISPLAY");
  if (!(display && *display)) GTEST_SKIP() << "needs a display (the suite runs under Xvfb)";
  TempDir dir;
  // A missing bus names a socket in a folder that is gone too, as a bus of a session that has
  // ended does.
  const fs::path socket = GetParam().silent ? dir / "bus" : dir / "gone" / "bus";
  UniqueFd bus;
  if (GetParam().silent) {
    bus = SilentBus(socket);
    ASSERT_TRUE(bus.valid()) << std::strerror(errno);
  }
  DevServerProcess::Options options;
  options.content = BinaryDir() / "devserver-content";
  DevServerProcess server(options);
  const fs::path log = dir / "tobble.log";
  ChildProcess child(
      BinaryDir() / "app" / "tobble",
      {"--non-unique", "--cache", (dir / "cache").string(), "--data", (dir / "data").string(),
       "--log", log.string(), "--port", "0", "--server", server.url(), "--until-visible", "60"},
      dir.path(), {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string()}});
  auto status = child.Wait(90);
  ASSERT_TRUE(status.exited) << "ended by signal " << status.signal << "\n" << child.Stderr();
  EXPECT_EQ(status.code, 0) << child.Stderr();
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("App : no session bus"), std::string::npos) << text;
  EXPECT_NE(text.find("the page is visible"), std::string::npos) << text;
}

// No address at all: GIO would start dbus-launch (an X11 autolaunch), and this one hangs. The
// wait for a bus is bounded once, 3 s in all, and nothing after it autolaunches again.
TEST(AppSessionBusWait, AnAutolaunchThatHangsHoldsTheStartThreeSecondsAtMostInAll) {
  const char* display = std::getenv("DISPLAY");
  if (!(display && *display)) GTEST_SKIP() << "needs a display (the suite runs under Xvfb)";
  TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  WriteFile(bin / "dbus-launch", "#!/bin/sh\nsleep 20\nexit 1\n");
  fs::permissions(bin / "dbus-launch", fs::perms::owner_all);
  const fs::path runtime = dir / "runtime";  // no bus socket in it
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  DevServerProcess::Options options;
  options.content = BinaryDir() / "devserver-content";
  DevServerProcess server(options);
  const fs::path log = dir / "tobble.log";
  const auto started = std::chrono::steady_clock::now();
  ChildProcess child(
      BinaryDir() / "app" / "tobble",
      {"--non-unique", "--cache", (dir / "cache").string(), "--data", (dir / "data").string(),
       "--log", log.string(), "--port", "0", "--server", server.url(), "--until-visible", "60"},
      dir.path(),
      {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
       {"XDG_RUNTIME_DIR", runtime.string()},
       {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
  ASSERT_TRUE(WaitForText(child, log, " starting: scene ", 30)) << ReadFile(log);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // 3 s of waiting and the start around it; a second autolaunch would wait for the 20 s.
  EXPECT_LT(seconds, 8.0) << ReadFile(log);
  auto status = child.Wait(90);
  ASSERT_TRUE(status.exited) << "ended by signal " << status.signal << "\n" << child.Stderr();
  EXPECT_EQ(status.code, 0) << child.Stderr();
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("App : no session bus"), std::string::npos) << text;
  EXPECT_NE(text.find("the page is visible"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(App, AppSessionBus,
                         ::testing::Values(BusCase{"MissingSocket", false},
                                           BusCase{"SilentBus", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tobble::testing
