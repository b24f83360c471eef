#pragma once

// A thread's role (the listener's I/O thread, a worker) as a capability: state only that thread
// touches is TOBBLE_GUARDED_BY its role and the functions that touch it TOBBLE_REQUIRES it, so
// clang's thread-safety analysis rejects a reach from another thread the way it rejects a field
// read without its mutex.
//
//   ThreadRole io_thread{"listener I/O thread"};
//   int open_ TOBBLE_GUARDED_BY(io_thread) = 0;
//   void Tick() TOBBLE_REQUIRES(io_thread);
//
//   std::thread([this] { ScopedThreadRole role(io_thread); Loop(); });  // the thread's function
//   post(io, [this] { TOBBLE_ASSERT_ROLE(io_thread); Tick(); });        // a job run on it
//
// The analysis cannot follow a job through a queue, so a job starts by asserting the role: with
// the thread assertions built in (TOBBLE_THREAD_ASSERTS) a job run elsewhere aborts there.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/threading/thread_annotations.h"

// On unless the build says otherwise; a build without the setting follows NDEBUG.
#ifndef TOBBLE_THREAD_ASSERTS
#ifdef NDEBUG
#define TOBBLE_THREAD_ASSERTS 0
#else
#define TOBBLE_THREAD_ASSERTS 1
#endif
#endif

namespace tobble {

class TOBBLE_CAPABILITY("thread role") ThreadRole {
 public:
  explicit ThreadRole(const char* name) : name_(name) {}
  ThreadRole(const ThreadRole&) = delete;
  ThreadRole& operator=(const ThreadRole&) = delete;

  const char* name() const { return name_; }
  // True on the thread that holds the role now.
  bool IsCurrent() const {
    return holder_.load(std::memory_order_acquire) == std::this_thread::get_id();
  }

  // Tells the analysis the role is held from here on; with the thread assertions built in,
  // aborts with one line naming `where` when the calling thread does not hold it.
  void AssertHeld([[maybe_unused]] const char* where) const TOBBLE_ASSERT_CAPABILITY(this) {
#if TOBBLE_THREAD_ASSERTS
    if (IsCurrent()) return;
    std::fprintf(stderr, "%s-only code ran on another thread: %s\n", name_, where);
    std::abort();
#endif
  }

 private:
  friend class ScopedThreadRole;
  const char* const name_;
  std::atomic<std::thread::id> holder_{};
};

// The calling thread holds `role` for this scope: the first line of the thread's function.
class TOBBLE_SCOPED_CAPABILITY ScopedThreadRole {
 public:
  explicit ScopedThreadRole(ThreadRole& role) TOBBLE_ACQUIRE(role) : role_(role) {
    role_.holder_.store(std::this_thread::get_id(), std::memory_order_release);
  }
  ~ScopedThreadRole() TOBBLE_RELEASE() { role_.holder_.store({}, std::memory_order_release); }
  ScopedThreadRole(const ScopedThreadRole&) = delete;
  ScopedThreadRole& operator=(const ScopedThreadRole&) = delete;

 private:
  ThreadRole& role_;
};

}  // namespace tobble

#define TOBBLE_ASSERT_ROLE(role) (role).AssertHeld(__func__)
