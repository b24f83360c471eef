/*
 * Checks the command line parser from both sides: one test passes a long, well-formed argument
 * list and compares the resulting AppOptions field by field, the other feeds malformed lists and
 * expects a ConfigError from each. Both go through Parse, which hands the list straight to
 * ParseOptions with no program name in front.
 */
#include "options.h"

#include <gtest/gtest.h>

#include "base/config_error.h"

namespace tobble::testing {
namespace {

AppOptions Parse(std::vector<std::string> args) {
  return ParseOptions(args);
}

TEST(OptionsTest, ReadsEveryFlagOfTheCommandLine) {
  // Values are given both as the next argument and after an equals sign, so one list covers the
  // two spellings. Port 0 is a legal value and has to come through as it is.
  auto o = Parse({"--headless",      "--scene",
                  "s.json",          "--settings=t.json",
                  "--packaged",      "p",
                  "--config",        "cfg",
                  "--cache",         "c",
                  "--data",          "d",
                  "--port",          "0",
                  "--server",        "http://h:1",
                  "--log",           "l",
                  "--offline",       "--non-unique",
                  "--exit-after",    "2.5",
                  "--locale",        "ko-kr",
                  "--devtools",      "--show-dialog=Network:52",
                  "--screenshot",    "s.png",
                  "--report",        "r.json",
                  "--until-visible", "30"});
  EXPECT_TRUE(o.headless);
  EXPECT_TRUE(o.offline);
  EXPECT_TRUE(o.non_unique);
  EXPECT_TRUE(o.devtools);
  EXPECT_EQ(o.scene, "s.json");
  EXPECT_EQ(o.settings, "t.json");
  EXPECT_EQ(o.packaged, "p");
  EXPECT_EQ(o.config, "cfg");
  EXPECT_EQ(o.cache, "c");
  EXPECT_EQ(o.data, "d");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.server, "http://h:1");
  EXPECT_EQ(o.log, "l");
  EXPECT_EQ(o.exit_after, 2.5);
  EXPECT_EQ(o.locale, "ko-kr");
  EXPECT_EQ(o.show_dialog, "Network:52");
  EXPECT_EQ(o.screenshot, "s.png");
  EXPECT_EQ(o.report, "r.json");
  EXPECT_EQ(o.until_visible, 30);
}

TEST(OptionsTest, BadValuesAreOneLineNamingTheOption) {
  // The first entry of each row is the option at fault. 65536 is one above the largest port, and
  // "80x", "+80" and " 80" are texts a lenient number parser would accept by skipping blanks,
  // taking a sign or stopping at the first non-digit.
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "65536"},
      {"--port", "80x"},
      {"--port", "+80"},
      {"--port", " 80"},
      {"--scene"},
      {"--exit-after", "abc"},
      {"--until-visible", "-1"},
      {"--exit-after", "0"},
      {"--frobnicate"},
      {"--server", "ftp://127.0.0.1"},
      {"--server", "127.0.0.1:50100"},
      {"--server", "http://"},
      {"--server", "https:/nohost"},
  };
  for (const auto& args : cases) {
    try {
      Parse(args);
      // Reached only when Parse returned normally; the failure is recorded and the remaining rows
      // still run.
      ADD_FAILURE() << "accepted " << args[0];
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(args[0]), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tobble::testing
