#pragma once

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
// callback outside the lock) and take it again, and a std::condition_variable waits on it.
class TOBBLE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TOBBLE_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() TOBBLE_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() TOBBLE_RELEASE() { lock_.unlock(); }
  void Lock() TOBBLE_ACQUIRE() { lock_.lock(); }

  // For std::condition_variable::wait and its kin, which hand the mutex back before returning;
  // the analysis does not see inside them, so the lock counts as held throughout.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace tobble
