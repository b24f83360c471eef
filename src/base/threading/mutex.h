#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/threading/thread_annotations.h"

namespace tobble {

// std::mutex as clang's thread-safety analysis sees it: a capability, so the fields marked
// TOBBLE_GUARDED_BY it are checked at every access.
class TOBBLE_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() TOBBLE_ACQUIRE() { mutex_.lock(); }
  void Unlock() TOBBLE_RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope, as std::unique_lock does: it can let go for a while (to run a
// callback outside the lock) and take it again, and a CondVar waits on it.
class TOBBLE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TOBBLE_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() TOBBLE_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() TOBBLE_RELEASE() { lock_.unlock(); }
  void Lock() TOBBLE_ACQUIRE() { lock_.lock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// std::condition_variable for a MutexLock. A wait hands the mutex back before it returns, so to
// the analysis the lock is held throughout. No predicate overloads: a predicate is a lambda,
// which the analysis checks as a function of its own that holds nothing, so callers loop
// (`while (!ready_) cv_.Wait(lock);`) and the guarded reads are checked where they stand.
class CondVar {
 public:
  void Wait(MutexLock& lock) { cv_.wait(lock.lock_); }
  // False when `deadline` passed first.
  template <typename Clock, typename Duration>
  bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv_.wait_until(lock.lock_, deadline) == std::cv_status::no_timeout;
  }
  template <typename Rep, typename Period>
  bool WaitFor(MutexLock& lock, const std::chrono::duration<Rep, Period>& wait) {
    return cv_.wait_for(lock.lock_, wait) == std::cv_status::no_timeout;
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace tobble
