// Built as an optimised build that keeps the thread assertions: they follow TOBBLE_THREAD_ASSERTS,
// not NDEBUG, so a Release build with the setting on still aborts on a call from the wrong thread.
#undef TOBBLE_THREAD_ASSERTS
#define TOBBLE_THREAD_ASSERTS 1
#ifndef NDEBUG
#define NDEBUG
#endif

#include "base/threading/thread_role.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/threading/main_thread.h"

namespace tobble {
namespace {

TEST(ThreadRole, IsHeldByTheThreadInItsScopeOnly) {
  ThreadRole role("worker");
  bool inside = false, elsewhere = true;
  std::thread holder([&] {
    {
      ScopedThreadRole held(role);
      inside = role.IsCurrent();
      std::thread([&] { elsewhere = role.IsCurrent(); }).join();
      TOBBLE_ASSERT_ROLE(role);  // passes on the holder
    }
    EXPECT_FALSE(role.IsCurrent());
  });
  holder.join();
  EXPECT_TRUE(inside);
  EXPECT_FALSE(elsewhere);
  EXPECT_FALSE(role.IsCurrent());
}

TEST(ThreadRoleDeathTest, AssertionsAbortOffTheirThreadInAnOptimisedBuildThatKeepsThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ThreadRole role("listener I/O thread");
        std::thread([&] { ScopedThreadRole held(role); }).join();
        TOBBLE_ASSERT_ROLE(role);
      },
      "listener I/O thread-only code ran on another thread: TestBody");
  EXPECT_DEATH(
      {
        MainThread::Bind();
        std::thread([] { TOBBLE_ASSERT_MAIN_THREAD(); }).join();
      },
      "main-thread-only code ran on another thread");
}

}  // namespace
}  // namespace tobble
