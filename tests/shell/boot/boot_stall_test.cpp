#include <gtest/gtest.h>

#include <chrono>

#include "boot_fixture.h"

namespace tobble::testing {
namespace {

constexpr double kTimeout = 1.0;

// A game server that accepts and then stalls (never answers, or answers a byte at a time without
// end) cannot hold the boot: at the time-out the exchange fails as a lost connection would.
TEST(BootAgainstAStallingServer, ShowsTheConnectionFailureDialogWithinTheTimeOutPlusASecond) {
  struct Case {
    const char* exchange;
    const char* fault;
    DialogType dialog;
    int code;
  };
  for (const Case& c : {Case{"appversion", "hang", DialogType::Network, 50},
                        Case{"appversion", "trickle", DialogType::Network, 50},
                        Case{"login", "hang", DialogType::NewLogin, 0},
                        Case{"login", "trickle", DialogType::NewLogin, 0}}) {
    const std::string what = std::string(c.exchange) + " " + c.fault;
    BootHarness shell;
    shell.settings().Mutable()["httpTimeoutSeconds"] = kTimeout;
    shell.server.SetState(
        {{"faults", {{c.exchange, {{c.fault, true}, {"body", R"({"version":"-"})"}}}}}});
    const auto start = std::chrono::steady_clock::now();
    shell.Start();
    EXPECT_TRUE(shell.TickUntil([&] { return shell.dialogs().IsShown(); }, kTimeout + 1)) << what;
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(shell.ShownDialog(c.dialog, c.code)) << what << ": " << shell.dialogs().CodeLabel();
    EXPECT_GE(took, kTimeout) << what;
    EXPECT_LE(took, kTimeout + 1) << what;
    EXPECT_NE(shell.server.Log().find(std::string(" ") + c.fault), std::string::npos)
        << what << ": the fault was served\n"
        << shell.server.Log();
    EXPECT_EQ(shell.controller().state, GameState::Init) << what;
  }
}

}  // namespace
}  // namespace tobble::testing
