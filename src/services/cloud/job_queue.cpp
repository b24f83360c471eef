/*
 * Runs queued jobs one at a time on the thread that calls RunUntilStopped: posted jobs in posting
 * order, and delayed jobs by due time whenever no posted job waits. One mutex guards both queues
 * and the stopping and busy flags, and waiting threads are woken after each change to them. Stop
 * lets the posted jobs drain, then ends the loop.
 */
#include "services/cloud/internal/job_queue.h"

#include <algorithm>

#include "base/guarded_call.h"

namespace tobble::cloud {

void JobQueue::Post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

void JobQueue::PostAfter(double seconds, Job job) {
  {
    std::lock_guard lock(mutex_);
    auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(std::max(0.0, seconds)));
    timed_.push_back({due, std::move(job)});
  }
  cv_.notify_all();
}

void JobQueue::RunUntilStopped() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Job job;
    if (!jobs_.empty()) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
    } else if (stopping_) {
      // Tested after jobs_ is found empty, so jobs posted before Stop still run, while delayed
      // ones, even overdue, are dropped.
      break;
    } else if (!timed_.empty()) {
      auto next = std::min_element(timed_.begin(), timed_.end(),
                                   [](const Timed& a, const Timed& b) { return a.due < b.due; });
      if (next->due > Clock::now()) {
        cv_.wait_until(lock, next->due);
        // The wait may have ended for a new job or for Stop, so the choice starts over.
        continue;
      }
      job = std::move(next->job);
      timed_.erase(next);
    } else {
      cv_.wait(lock);
      continue;
    }
    busy_ = true;
    // Unlocked so that a running job can itself call Post or PostAfter without deadlock.
    lock.unlock();
    RunGuarded(job);
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
  timed_.clear();
}

void JobQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
}

void JobQueue::WaitIdle() {
  std::unique_lock lock(mutex_);
  // A job that called this would wait for itself, since busy_ stays true until it returns.
  cv_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

void JobQueue::RunGuarded(const Job& job) {
  GuardedCall("cloud services job", job);
}

}  // namespace tobble::cloud
