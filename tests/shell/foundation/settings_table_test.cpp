/*
 * Checks the key and value tables that hold one setting per release target: parsing from JSON,
 * lookup by target and the errors for bad tables. Rows are turned into a dictionary on first use,
 * so errors in the keys appear at lookup and errors in the shape at parsing.
 */
#include <gtest/gtest.h>

#include "shell/foundation/release_target.h"

namespace tobble::testing {
namespace {

Environment Table(const char* json) {
  return EnvironmentFromJson(nlohmann::json::parse(json));
}

TEST(SettingsTableTest, LooksUpTheRowOfTheTargetAndBuildsTheDictionaryOnce) {
  auto t = Table(R"([{"Key":"develop","Value":"d"},{"Key":"stage","Value":"s"},
                     {"Key":"release","Value":"r"},{"Key":"devcont","Value":"c"}])");
  EXPECT_EQ(LookupForTarget(t, ReleaseTarget::stage), "s");
  EXPECT_EQ(LookupForTarget(t, ReleaseTarget::devcont), "c");
  const auto* first = &t.GetTable();
  // If the table were built again from the emptied rows, the release lookup below would throw.
  t.list.clear();  // the rows are read only once
  EXPECT_EQ(&t.GetTable(), first);
  EXPECT_EQ(LookupForTarget(t, ReleaseTarget::release), "r");
}

// The develop row is fine by itself, yet its lookup fails too, because the dictionary is built as
// a whole. The second throw shows that no half-built dictionary was kept.
TEST(SettingsTableTest, DuplicateKeyFailsEveryLookupAndIsNotCached) {
  auto t = Table(R"([{"Key":"release","Value":"a"},{"Key":"release","Value":"b"},
                     {"Key":"develop","Value":"d"}])");
  EXPECT_THROW(LookupForTarget(t, ReleaseTarget::develop), DuplicateKeyError);
  EXPECT_THROW(t.GetTable(), DuplicateKeyError);
}

TEST(SettingsTableTest, MissingTargetFailsOnlyThatTable) {
  auto partial = Table(R"([{"Key":"develop","Value":"d"}])");
  auto full = Table(R"([{"Key":"stage","Value":"s"}])");
  // No rows at all is a valid table; just looking something up in it fails.
  Environment empty;
  EXPECT_THROW(LookupForTarget(partial, ReleaseTarget::stage), KeyNotFoundError);
  EXPECT_EQ(LookupForTarget(full, ReleaseTarget::stage), "s");
  EXPECT_TRUE(empty.GetTable().empty());
  EXPECT_THROW(LookupForTarget(empty, ReleaseTarget::develop), KeyNotFoundError);
}

TEST(SettingsTableTest, RowsOfTheWrongShapeAreRejected) {
  // An object in place of the list of rows is refused, and so is a value that is not a string.
  EXPECT_THROW(Table(R"({"develop":"x"})"), std::invalid_argument);
  EXPECT_THROW(Table(R"([{"Key":"develop","Value":3}])"), std::invalid_argument);
  EXPECT_THROW(ReleaseTargetFromName("prod"), std::invalid_argument);
  // A target may also be given as its number in text form.
  EXPECT_EQ(ReleaseTargetFromName("2"), ReleaseTarget::release);
  Serialize::KeyAndValue<std::string, std::string> fromPair(
      std::pair<std::string, std::string>{"k", "v"});
  EXPECT_EQ(fromPair.Key, "k");
  EXPECT_EQ(fromPair.Value, "v");
}

}  // namespace
}  // namespace tobble::testing
