// The shell started twice as an install starts it: the same folders and the same port, in a
// window (so WebKit's processes run and end with the first start) against the development
// server. The second start must bind the port again and log in with the stored id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/devserver_fixture.h"
#include "support/test_port.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

struct Start {
  ExitStatus status;
  std::string log, report, err;
};

class AppRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!(display && *display)) GTEST_SKIP() << "needs a display (the suite runs under Xvfb)";
  }
  Start Run(const std::string& name) {
    fs::create_directories(dir / name);
    const fs::path log = dir / name / "tobble.log";
    const fs::path report = dir / name / "report.txt";
    ChildProcess child(
        BinaryDir() / "app" / "tobble",
        {"--packaged", (BinaryDir() / "packaged").string(), "--cache", (dir / "cache").string(),
         "--data", (dir / "data").string(), "--log", log.string(), "--port",
         std::to_string(port.port()), "--server", server.url(), "--non-unique", "--until-visible",
         "60", "--report", report.string()},
        dir / name);
    Start start;
    start.status = child.Wait(90);
    start.err = child.Stderr();
    start.log = fs::exists(log) ? ReadFile(log) : "";
    start.report = fs::exists(report) ? ReadFile(report) : "";
    return start;
  }

  TempDir dir;
  TestPort port;
  DevServerProcess server;
};

TEST_F(AppRestart, ASecondStartInAWindowBindsTheSamePortAndLogsInWithTheStoredId) {
  const Start first = Run("first");
  ASSERT_TRUE(first.status.exited && first.status.code == 0) << first.err;
  EXPECT_NE(first.report.find("Outcome: the page is visible"), std::string::npos)
      << first.report << first.log;
  EXPECT_NE(first.log.find("***** Login new *****"), std::string::npos) << first.log;

  const Start second = Run("second");
  ASSERT_TRUE(second.status.exited && second.status.code == 0) << second.err;
  EXPECT_NE(second.report.find("Outcome: the page is visible"), std::string::npos)
      << "the second start on port " << port.port() << ":\n"
      << second.report << second.log;
  EXPECT_EQ(second.log.find("0303"), std::string::npos) << second.log;
  EXPECT_NE(second.log.find("***** Login *****"), std::string::npos) << second.log;
  EXPECT_EQ(second.log.find("***** Login new *****"), std::string::npos) << second.log;
}

}  // namespace
}  // namespace tobble::testing
