/*
 * Feeds posted jobs to the loop in RunUntilStopped, which sleeps on cv_ until a post, a due time
 * or a stop gives it something to do. mutex_ guards the shared queues and flags but is released
 * while a job runs.
 */
#include "engine/cloud/job_queue.h"

#include <algorithm>

#include "engine/guarded_call.h"

namespace tobble::cloud {

void JobQueue::Post(Job job) {
  {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.NotifyAll();
}

void JobQueue::PostAfter(double seconds, Job job) {
  {
    MutexLock lock(mutex_);
    auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(std::max(0.0, seconds)));
    timed_.push_back({due, std::move(job)});
  }
  cv_.NotifyAll();
}

void JobQueue::RunUntilStopped() {
  MutexLock lock(mutex_);
  for (;;) {
    Job job;
    // Queued jobs come first, then the stop flag, then timed jobs: after Stop() the queue still
    // drains, while timed jobs are dropped even if already due.
    if (!jobs_.empty()) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
    } else if (stopping_) {
      break;
    } else if (!timed_.empty()) {
      auto next = std::min_element(timed_.begin(), timed_.end(),
                                   [](const Timed& a, const Timed& b) { return a.due < b.due; });
      if (next->due > Clock::now()) {
        cv_.WaitUntil(lock, next->due);
        continue;
      }
      job = std::move(next->job);
      timed_.erase(next);
    } else {
      cv_.Wait(lock);
      continue;
    }
    busy_ = true;
    // Unlocked so the job itself can post; busy_ keeps WaitIdle blocked although the job has
    // already left jobs_.
    lock.Unlock();
    RunGuarded(job);
    lock.Lock();
    busy_ = false;
    cv_.NotifyAll();
  }
  timed_.clear();
}

void JobQueue::Stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  cv_.NotifyAll();
}

void JobQueue::WaitIdle() {
  MutexLock lock(mutex_);
  while (!jobs_.empty() || busy_) cv_.Wait(lock);
}

void JobQueue::RunGuarded(const Job& job) {
  GuardedCall("cloud services job", job);
}

}  // namespace tobble::cloud
