/*
 * Exercises a single-threaded job queue with timed posts, idle waiting and two ways of stopping.
 * Jobs record their steps in a Trace, and the tests compare that record once WaitIdle, Stop or a
 * condition variable has told them the worker got that far. The stop tests hold the worker inside
 * a job until Stop has begun, which fixes what is still queued at that moment.
 */
#include "base/threading/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tobble::testing {
namespace {

using namespace std::chrono_literals;
using AtStop = WorkerThread::AtStop;

// What the jobs did, in order, written from the worker and read by the test.
class Trace {
 public:
  void Add(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  // Returns a copy made under the lock, so the caller can compare it while the worker goes on
  // adding.
  std::vector<std::string> Steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
};

// Blocks the worker until Stop has been called, so what is queued behind it meets Stop.
void HoldUntilStopping(const WorkerThread& worker) {
  while (!worker.Stopping()) std::this_thread::sleep_for(1ms);
}

TEST(WorkerThreadTest, RunsPostedJobsInOrderOnItsOwnThread) {
  WorkerThread worker("test job", AtStop::RunDue);
  std::vector<int> order;  // only the worker writes; WaitIdle orders the read
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 200; ++i)
    worker.Post([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  worker.WaitIdle();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  for (auto id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(WorkerThreadTest, TimedJobsRunInDueOrderAndNotBeforeTheirTime) {
  WorkerThread worker("test job", AtStop::RunDue);
  Trace trace;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration late_ran_after{};
  // Posted in the reverse of the expected order, so the result has to come from the due times.
  worker.PostAfter(0.3, [&] {
    late_ran_after = std::chrono::steady_clock::now() - start;
    trace.Add("late");
    // Notifying under the lock means the test cannot go on before notify_all has returned.
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_all();
  });
  worker.PostAfter(0.1, [&] { trace.Add("soon"); });
  // A negative delay counts as due at once, and this job keeps its place ahead of the plain post
  // after it.
  worker.PostAfter(-5, [&] { trace.Add("now-negative"); });
  worker.Post([&] { trace.Add("now"); });
  std::unique_lock lock(mutex);
  // The predicate also covers a job that finished before the wait began.
  ASSERT_TRUE(done.wait_for(lock, 10s, [&] { return finished; }));
  EXPECT_EQ(trace.Steps(), (std::vector<std::string>{"now-negative", "now", "soon", "late"}));
  // start was read before the post, so the measured time cannot be shorter than the delay.
  EXPECT_GE(late_ran_after, 300ms);
}

TEST(WorkerThreadTest, WaitIdleCoversWhatJobsPostButNotWhatWaits) {
  WorkerThread worker("test job", AtStop::RunDue);
  Trace trace;
  // Stays queued for the whole test: WaitIdle must return without it, yet wait for the three
  // nested posts below.
  worker.PostAfter(60, [&] { trace.Add("in a minute"); });
  worker.Post([&] {
    trace.Add("first");
    worker.Post([&] {
      trace.Add("second");
      worker.Post([&] { trace.Add("third"); });
    });
  });
  worker.WaitIdle();
  EXPECT_EQ(trace.Steps(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(WorkerThreadTest, APostWhileTheWorkerWaitsForATimedJobIsSafe) {
  WorkerThread worker("test job", AtStop::RunDue);
  Trace trace;
  worker.PostAfter(60, [&] { trace.Add("in a minute"); });
  // The worker now waits for that job's time; the post below grows the queue under it, which a
  // sanitizer build reports if the wait still looks at the queue's old storage.
  std::this_thread::sleep_for(20ms);
  for (int i = 0; i < 8; ++i) worker.Post([&] { trace.Add("now"); });
  worker.WaitIdle();
  EXPECT_EQ(trace.Steps(), std::vector<std::string>(8, "now"));
}

TEST(WorkerThreadTest, AJobThatThrowsIsLoggedAndTheNextRuns) {
  LogCapture log;
  WorkerThread worker("test job", AtStop::RunDue);
  Trace trace;
  worker.Post([] { throw std::runtime_error("boom"); });
  worker.Post([&] { trace.Add("after"); });
  worker.WaitIdle();
  EXPECT_EQ(trace.Steps(), (std::vector<std::string>{"after"}));
  // The name given to the worker opens the log line.
  EXPECT_TRUE(log.Contains("test job failed: boom"));
}

TEST(WorkerThreadTest, StopRunsWhatIsDueThenTheLastJobAndDropsTheRest) {
  Trace trace;
  // The job's captured copy raises the use count to 2, so a count of 1 later proves that the job
  // itself was destroyed.
  auto timed_state = std::make_shared<int>(0);
  WorkerThread worker("test job", AtStop::RunDue);
  // Runs until Stop is under way, then posts once more. That post joins behind "queued", still
  // counts as due and so runs before Stop's own job.
  worker.Post([&] {
    HoldUntilStopping(worker);
    trace.Add("held");
    worker.Post([&] { trace.Add("posted while stopping"); });
  });
  worker.Post([&] { trace.Add("queued"); });
  worker.PostAfter(60, [&, timed_state] { trace.Add("in a minute"); });
  worker.Stop([&] { trace.Add("last"); });
  EXPECT_EQ(trace.Steps(),
            (std::vector<std::string>{"held", "queued", "posted while stopping", "last"}));
  EXPECT_EQ(timed_state.use_count(), 1) << "the dropped job is released";

  // Once stopped: posts are dropped, waiting returns, a second Stop does nothing.
  auto late_state = std::make_shared<int>(0);
  worker.Post([&, late_state] { trace.Add("after stop"); });
  // The refused job and its captured copy are already gone when Post returns.
  EXPECT_EQ(late_state.use_count(), 1);
  worker.WaitIdle();
  worker.Stop([&] { trace.Add("second last"); });
  EXPECT_EQ(trace.Steps().size(), 4u);
}

TEST(WorkerThreadTest, StopCanDropEverythingQueued) {
  Trace trace;
  WorkerThread worker("test job", AtStop::DropAll);
  // Stop may come only after the first job has started, since DropAll would otherwise discard that
  // one too.
  std::atomic<bool> started{false};
  worker.Post([&] {
    started = true;
    HoldUntilStopping(worker);
    trace.Add("held");
  });
  worker.Post([&] { trace.Add("queued"); });
  worker.PostAfter(60, [&] { trace.Add("in a minute"); });
  while (!started) std::this_thread::sleep_for(1ms);  // the job that runs finishes
  worker.Stop([&] { trace.Add("last"); });
  EXPECT_EQ(trace.Steps(), (std::vector<std::string>{"held", "last"}));
}

TEST(WorkerThreadTest, PostsFromManyThreadsAllRun) {
  WorkerThread worker("test job", AtStop::RunDue);
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        worker.Post([&] { ran.fetch_add(1); });
        // True for i = 0, 50, 100, 150 and 200, so each poster adds 5 timed jobs to its 250: 4 *
        // 255 = 1020 in all.
        if (i % 50 == 0) worker.PostAfter(0.001, [&] { ran.fetch_add(1); });
      }
    });
  for (auto& t : posters) t.join();
  // The timed ones fall due within a few milliseconds; waiting idle is then final.
  std::this_thread::sleep_for(20ms);
  worker.WaitIdle();
  EXPECT_EQ(ran.load(), 4 * (250 + 5));
}

}  // namespace
}  // namespace tobble::testing
