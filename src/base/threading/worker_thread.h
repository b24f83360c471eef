#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/threading/mutex.h"
#include "base/threading/thread_annotations.h"
#include "base/threading/thread_role.h"

namespace tobble {

// A thread of its own that runs posted jobs one at a time: the cloud client's worker, the ad
// network's event thread.
//
//   WorkerThread worker("cloud services job", WorkerThread::AtStop::RunDue);
//   worker.Post([] { ... });             // after every job already due
//   worker.PostAfter(2.5, [] { ... });   // once 2.5 s have passed
//   worker.Stop([] { ... });             // the last job, after what Stop keeps
//
// Jobs run in the order they fall due; jobs due at the same moment run in the order posted, so
// Post keeps its order. A job that throws is logged with the label given and the next one runs.
// Post and PostAfter are safe from any thread, jobs included; WaitIdle from any thread but the
// worker's own; Stop is the owner's.
class WorkerThread {
 public:
  using Job = std::function<void()>;

  // What Stop does with the jobs still queued.
  enum class AtStop {
    RunDue,   // runs every job due by then (and what those post for now); drops the later ones
    DropAll,  // drops them all: only the job running at the time finishes
  };

  // `role`, when given, is held by the thread while it runs: its jobs may assert it
  // (TOBBLE_ASSERT_ROLE), and what only they touch may be guarded by it.
  WorkerThread(std::string label, AtStop at_stop, ThreadRole* role = nullptr);
  ~WorkerThread();  // Stop()
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void Post(Job job) TOBBLE_EXCLUDES(mutex_);
  // Negative delays count as none.
  void PostAfter(double seconds, Job job) TOBBLE_EXCLUDES(mutex_);

  // Ends the thread as AtStop says, runs `last` on it and waits for it to finish. Jobs posted
  // once the thread has ended are dropped. A second call does nothing. Never from a job.
  void Stop(Job last = {}) TOBBLE_EXCLUDES(mutex_);

  // Whether Stop has been called: a long job may cut its work short.
  bool Stopping() const TOBBLE_EXCLUDES(mutex_);

  // Blocks until no job runs and none is due (jobs that still wait for their time do not count),
  // or the thread has ended. Never from a job.
  void WaitIdle() TOBBLE_EXCLUDES(mutex_);

 private:
  using Clock = std::chrono::steady_clock;
  struct Queued {
    Clock::time_point due;
    unsigned long long seq;
    Job job;
    // For std::push_heap's max-heap: the earliest (due, seq) on top.
    bool operator<(const Queued& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };

  void Add(Clock::time_point due, Job job) TOBBLE_EXCLUDES(mutex_);
  void Run() TOBBLE_EXCLUDES(mutex_);
  bool DueLocked(Clock::time_point now) const TOBBLE_REQUIRES(mutex_);

  const std::string label_;
  const AtStop at_stop_;
  ThreadRole* const role_;
  mutable Mutex mutex_;
  CondVar cv_;
  std::vector<Queued> queue_ TOBBLE_GUARDED_BY(mutex_);  // a heap on (due, seq)
  unsigned long long seq_ TOBBLE_GUARDED_BY(mutex_) = 0;
  bool running_ TOBBLE_GUARDED_BY(mutex_) = false;   // a job is running
  bool stopping_ TOBBLE_GUARDED_BY(mutex_) = false;  // Stop was called
  bool ended_ TOBBLE_GUARDED_BY(mutex_) = false;     // the loop is over: posts are dropped
  Job last_ TOBBLE_GUARDED_BY(mutex_);
  std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace tobble
