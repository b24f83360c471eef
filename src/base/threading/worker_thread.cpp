#include "base/threading/worker_thread.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/guarded_call.h"

namespace tobble {

WorkerThread::WorkerThread(std::string label, AtStop at_stop, ThreadRole* role)
    : label_(std::move(label)), at_stop_(at_stop), role_(role), thread_([this] {
        std::optional<ScopedThreadRole> held;
        if (role_) held.emplace(*role_);
        Run();
      }) {}

WorkerThread::~WorkerThread() {
  Stop();
}

void WorkerThread::Post(Job job) {
  Add(Clock::now(), std::move(job));
}

void WorkerThread::PostAfter(double seconds, Job job) {
  Add(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, seconds))),
      std::move(job));
}

void WorkerThread::Add(Clock::time_point due, Job job) {
  {
    MutexLock lock(mutex_);
    if (!ended_) {
      queue_.push_back({due, seq_++, std::move(job)});
      std::push_heap(queue_.begin(), queue_.end());
    }
  }
  cv_.NotifyAll();
  // A dropped job is destroyed here, outside the lock: what it holds may post again.
}

bool WorkerThread::DueLocked(Clock::time_point now) const {
  return !queue_.empty() && queue_.front().due <= now;
}

void WorkerThread::Run() {
  MutexLock lock(mutex_);
  for (;;) {
    if (stopping_ && at_stop_ == AtStop::DropAll) break;
    if (queue_.empty()) {
      if (stopping_) break;
      cv_.Wait(lock);
      continue;
    }
    if (!DueLocked(Clock::now())) {
      if (stopping_) break;
      // A copy: wait_until keeps a reference while the lock is let go, and a post may move
      // the queue's storage meanwhile.
      const Clock::time_point due = queue_.front().due;
      cv_.WaitUntil(lock, due);
      continue;
    }
    std::pop_heap(queue_.begin(), queue_.end());
    Job job = std::move(queue_.back().job);
    queue_.pop_back();
    running_ = true;
    lock.Unlock();
    GuardedCall(label_, job);
    job = nullptr;  // what the job holds goes before the next one runs
    lock.Lock();
    running_ = false;
    cv_.NotifyAll();
  }
  ended_ = true;
  std::vector<Queued> dropped;
  dropped.swap(queue_);
  Job last = std::move(last_);
  lock.Unlock();
  cv_.NotifyAll();
  dropped.clear();
  if (last) GuardedCall(label_, last);
}

void WorkerThread::Stop(Job last) {
  if (!thread_.joinable()) return;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    last_ = std::move(last);
  }
  cv_.NotifyAll();
  thread_.join();
}

bool WorkerThread::Stopping() const {
  MutexLock lock(mutex_);
  return stopping_;
}

void WorkerThread::WaitIdle() {
  MutexLock lock(mutex_);
  // A loop rather than wait's predicate: the analysis sees the fields read here, under the lock.
  while (!ended_ && (running_ || DueLocked(Clock::now()))) cv_.Wait(lock);
}

}  // namespace tobble
