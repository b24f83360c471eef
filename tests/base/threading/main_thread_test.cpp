/*
 * Checks that jobs handed to MainThread::Post run when the main thread pumps, in posting order,
 * and that an exception from one does not stop the next. Each test makes an Engine, posts, then
 * pumps until its condition holds or the limit of 5 passes.
 */
#include "base/threading/main_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "engine/engine.h"
#include "support/pump.h"

namespace tobble {
namespace {

TEST(MainThread, JobsPostedFromAnotherThreadRunOnTheMainThreadInOrder) {
  Engine engine{ComponentRegistry{}};
  std::vector<int> order;
  std::vector<bool> on_main;
  std::thread worker([&] {
    EXPECT_FALSE(MainThread::IsCurrent());
    for (int i = 0; i < 50; ++i) {
      MainThread::Post([&, i] {
        order.push_back(i);
        on_main.push_back(MainThread::IsCurrent());
      });
    }
  });
  // All 50 jobs are posted before pumping starts, and the vectors are then touched from the main
  // thread.
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 50; }, 5));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (bool b : on_main) EXPECT_TRUE(b);
  EXPECT_TRUE(MainThread::IsCurrent());
}

TEST(MainThread, AThrowingJobIsLoggedAndTheNextStillRuns) {
  Engine engine{ComponentRegistry{}};
  std::vector<std::string> errors;
  int id = Log::AddListener([&](LogLevel level, std::string_view line) {
    if (level == LogLevel::Error) errors.emplace_back(line);
  });
  bool ran = false;
  MainThread::Post([] { throw std::runtime_error("boom"); });
  MainThread::Post([&] { ran = true; });
  // Jobs run in order, so once ran is set the throwing one has already been handled.
  EXPECT_TRUE(PumpUntil([&] { return ran; }, 5));
  Log::RemoveListener(id);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("boom"), std::string::npos);
}

}  // namespace
}  // namespace tobble
