/*
 * Checks the per-type slot that Current reads and the scope objects fill. A scope installs a
 * pointer when built and puts back the previous one when it ends, so the tests read the slot
 * before, inside and after nested, out-of-turn and owning scopes.
 */
#include "base/scoped_current.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace tobble::testing {
namespace {

struct Thing {
  std::string name;
};
struct Other {
  int value = 0;
};

TEST(ScopedCurrentTest, ScopesNestAndEachRestoresWhatItFound) {
  Thing a{"a"}, b{"b"};
  EXPECT_EQ(Current<Thing>(), nullptr);
  {
    ScopedCurrent<Thing> use_a(a);
    EXPECT_EQ(Current<Thing>(), &a);
    {
      ScopedCurrent<Thing> use_b(b);
      EXPECT_EQ(Current<Thing>(), &b);
      {
        // Installing null hides the outer object for this scope, and b must come back afterwards.
        ScopedCurrent<Thing> none(nullptr);
        EXPECT_EQ(Current<Thing>(), nullptr);
      }
      EXPECT_EQ(Current<Thing>(), &b);
    }
    EXPECT_EQ(Current<Thing>(), &a);
  }
  EXPECT_EQ(Current<Thing>(), nullptr);
}

TEST(ScopedCurrentTest, EachKindHasItsOwnSlot) {
  Thing thing;
  Other other;
  ScopedCurrent<Thing> use_thing(thing);
  EXPECT_EQ(Current<Other>(), nullptr);
  // The const type counts as a kind of its own, so installing a Thing leaves this slot empty.
  EXPECT_EQ(Current<const Thing>(), nullptr);
  ScopedCurrent<Other> use_other(other);
  EXPECT_EQ(Current<Thing>(), &thing);
  EXPECT_EQ(Current<Other>(), &other);
}

TEST(ScopedCurrentTest, AScopeThatEndsOutOfTurnLeavesTheLaterOneInPlace) {
  Thing a{"a"}, b{"b"};
  // Optionals let the test end the scopes in an order that blocks cannot.
  std::optional<ScopedCurrent<Thing>> first, second;
  first.emplace(a);
  second.emplace(b);
  first.reset();  // not the innermost: b stays
  EXPECT_EQ(Current<Thing>(), &b);
  second.reset();
}

TEST(ScopedCurrentTest, AnOwningScopeMakesInstallsAndDropsItsObject) {
  {
    // The object is held as a mutable Thing but installed under const Thing.
    ScopedOwnedCurrent<Thing, const Thing> owned(Thing{"owned"});
    ASSERT_NE(Current<const Thing>(), nullptr);
    EXPECT_EQ(Current<const Thing>(), &owned.get());
    EXPECT_EQ(Current<const Thing>()->name, "owned");
    owned.get().name = "changed";
    EXPECT_EQ(Current<const Thing>()->name, "changed");
  }
  EXPECT_EQ(Current<const Thing>(), nullptr);
}

TEST(ScopedCurrentTest, AnotherThreadSeesWhatIsInstalled) {
  Thing a{"a"};
  ScopedCurrent<Thing> use(a);
  const Thing* seen = nullptr;
  // The join makes the other thread's write to seen visible before the check.
  std::thread([&] { seen = Current<Thing>(); }).join();
  EXPECT_EQ(seen, &a);
}

}  // namespace
}  // namespace tobble::testing
