#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "engine/mutex.h"
#include "engine/thread_annotations.h"

namespace tobble::cloud {

// The cloud client's worker: jobs run one at a time, in order, on the thread that calls
// RunUntilStopped; timed jobs wait for their moment. A job that throws is logged and the next
// one runs.
class JobQueue {
 public:
  using Job = std::function<void()>;

  void Post(Job job);
  void PostAfter(double seconds, Job job);
  // Runs jobs until Stop(); then returns, dropping timed jobs that are still waiting.
  void RunUntilStopped();
  void Stop();
  // Blocks until no job is queued or running (timed jobs that wait do not count).
  void WaitIdle();

  static void RunGuarded(const Job& job);

 private:
  using Clock = std::chrono::steady_clock;
  struct Timed {
    Clock::time_point due;
    Job job;
  };
  Mutex mutex_;
  CondVar cv_;
  std::deque<Job> jobs_ TOBBLE_GUARDED_BY(mutex_);
  std::vector<Timed> timed_ TOBBLE_GUARDED_BY(mutex_);
  bool stopping_ TOBBLE_GUARDED_BY(mutex_) = false;
  bool busy_ TOBBLE_GUARDED_BY(mutex_) = false;
};

}  // namespace tobble::cloud
