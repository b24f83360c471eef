#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tobble {
namespace {

Result<std::unique_ptr<int>> Parse(const std::string& text) {
  if (text.empty()) return Status::Error("empty text");
  return std::make_unique<int>(std::stoi(text));
}

TEST(Result, CarriesTheValueOrTheReasonAndRefusesToMixThem) {
  Result<std::unique_ptr<int>> seven = Parse("7");
  ASSERT_TRUE(seven);
  EXPECT_EQ(**seven, 7);
  EXPECT_EQ(seven.error(), "");
  EXPECT_TRUE(seven.status());
  std::unique_ptr<int> taken = std::move(seven).value();  // a move-only value leaves whole
  EXPECT_EQ(*taken, 7);

  Result<std::unique_ptr<int>> none = Parse("");
  EXPECT_FALSE(none);
  EXPECT_EQ(none.error(), "empty text");
  EXPECT_EQ(none.status().error(), "empty text");
  EXPECT_THROW(none.value(), std::logic_error);
  // A success has no value to give: making a Result of one is a programming error.
  EXPECT_THROW(Result<int>(Status::Ok()), std::logic_error);
}

TEST(Status, IsASuccessWithoutAReasonOrAFailureWithOne) {
  EXPECT_TRUE(Status::Ok());
  EXPECT_EQ(Status::Ok().error(), "");
  Status failed = Status::Error("disk full");
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
}

}  // namespace
}  // namespace tobble
