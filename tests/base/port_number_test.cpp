/*
 * Runs a table of texts through ParsePort, where a row without a number means the text must be
 * refused.
 */
#include "base/port_number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tobble::testing {
namespace {

TEST(ParsePortTest, TakesDecimalPortsOnly) {
  struct Case {
    std::string text;
    std::optional<int> port;
  };
  // 65536 is one past the 16-bit range and the twenty nines overflow even 64 bits, so neither may
  // wrap. 00080 gives 80: leading zeros do not mean octal.
  for (const Case& c : std::vector<Case>{
           {"0", 0},
           {"1", 1},
           {"8080", 8080},
           {"65535", 65535},
           {"00080", 80},
           {"65536", std::nullopt},
           {"99999999999999999999", std::nullopt},
           {"-1", std::nullopt},
           {"-0", std::nullopt},
           {"+80", std::nullopt},
           {" 80", std::nullopt},
           {"80 ", std::nullopt},
           {"80x", std::nullopt},
           {"0x50", std::nullopt},
           {"8.0", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(ParsePort(c.text), c.port) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace tobble::testing
