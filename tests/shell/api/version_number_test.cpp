/*
 * Checks how version texts parse, order and print: each pair from one ascending list is compared
 * in both directions, and malformed texts must give no value.
 */
#include <gtest/gtest.h>

#include "shell/api/internal/version_number.h"

namespace tobble {
namespace {

VersionNumber V(const char* text) {
  auto v = VersionNumber::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(VersionNumber{});
}

TEST(VersionNumber, OrdersByComponentWithAbsentBelowZero) {
  // Each is strictly below the next.
  const char* ascending[] = {"0.0",     "0.0.0", "0.9",     "1.2",  "1.2.0", "1.2.0.0",
                             "1.2.0.1", "1.2.1", "1.9.9.9", "1.10", "2.0",   "2147483647.0"};
  // Equal indexes and reversed pairs run too. With i = 0 and j = 1, "0.0" must be below "0.0.0"
  // and unequal to it, so a missing component is not read as zero.
  for (size_t i = 0; i < std::size(ascending); ++i) {
    for (size_t j = 0; j < std::size(ascending); ++j) {
      auto a = V(ascending[i]);
      auto b = V(ascending[j]);
      EXPECT_EQ(a < b, i < j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(a == b, i == j) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Leading zeros carry no meaning, unlike missing components.
  EXPECT_EQ(V("01.002"), V("1.2"));
  EXPECT_EQ(V("1.2.3.4").ToString(), "1.2.3.4");
}

TEST(VersionNumber, RejectsTextsNotOfTheForm) {
  for (const char* bad :
       {"", "-", "1", "1.", ".1", "1..2", "1.2.3.4.5", "1.2a", "v1.2", "1.-2", "+1.2", " 1.2",
        "1.2 ", "1,2", "2147483648.0", "99999999999999999999.1"}) {
    EXPECT_FALSE(VersionNumber::Parse(bad).has_value()) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace tobble
