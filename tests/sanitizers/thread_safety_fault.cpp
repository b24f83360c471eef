// Faults clang's thread-safety analysis must reject. No build target compiles this file:
// scripts/check-thread-safety.sh compiles it with the flags the real code gets and fails unless
// exactly the lines marked "rejected" are reported, so a check that has stopped analysing (a flag
// lost, the mutex without its attribute) cannot pass.
#include "base/threading/mutex.h"
#include "base/threading/thread_annotations.h"
#include "base/threading/thread_role.h"

namespace tobble::thread_safety_fault {

class Counter {
 public:
  int Read() const { return count_; }  // rejected: read without the lock
  void Add() { ++count_; }             // rejected: written without the lock
  void AddLocked() {
    MutexLock lock(mutex_);
    Bump();
  }
  void AddUnlocked() { Bump(); }  // rejected: the helper needs the lock
  void AddAfterUnlock() {
    MutexLock lock(mutex_);
    lock.Unlock();
    ++count_;  // rejected: let go of before the write
  }
  void Forget() { mutex_.Lock(); }  // rejected: still held when the function ends
  void Reset() TOBBLE_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    count_ = 0;
  }
  void ResetLocked() {
    MutexLock lock(mutex_);
    Reset();  // rejected: called with the lock it takes itself
  }

 private:
  void Bump() TOBBLE_REQUIRES(mutex_) { ++count_; }

  mutable Mutex mutex_;
  int count_ TOBBLE_GUARDED_BY(mutex_) = 0;
};

// State of one thread (an I/O thread, a worker), reached from elsewhere.
class Loop {
 public:
  void Run() {
    ScopedThreadRole held(role_);
    Turn();
  }
  void Job() {
    TOBBLE_ASSERT_ROLE(role_);
    Turn();
  }
  int Peek() const { return turns_; }  // rejected: read off the thread
  void Nudge() { Turn(); }             // rejected: the helper needs the thread

 private:
  void Turn() TOBBLE_REQUIRES(role_) { ++turns_; }

  ThreadRole role_{"loop"};
  int turns_ TOBBLE_GUARDED_BY(role_) = 0;
};

}  // namespace tobble::thread_safety_fault
