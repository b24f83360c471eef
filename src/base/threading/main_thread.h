#pragma once

#include <functional>

#include "base/threading/thread_role.h"

namespace tobble {

// The one way onto the main thread. The main thread is the one whose thread-default GLib main
// context runs the frame loop, the web view, the UI and the HTTP client; the engine binds it when
// it is constructed. Any thread may Post; the job runs on that context at its next iteration, in
// posting order. Before anything is bound, posts go to the global default context.
class MainThread {
 public:
  // Makes the calling thread and its thread-default main context the main thread.
  static void Bind();
  // True on the bound thread (and anywhere while nothing is bound).
  static bool IsCurrent();
  // Runs `job` on the main thread. A job that throws is logged (GuardedCall) and dropped.
  static void Post(std::function<void()> job);
  // Aborts with one line naming `where` when called off the main thread.
  static void AssertCurrent(const char* where);
};

}  // namespace tobble

// Main-thread-only code says so at its top; the check compiles away without the thread
// assertions (TOBBLE_THREAD_ASSERTS, off by default in optimised builds).
#if TOBBLE_THREAD_ASSERTS
#define TOBBLE_ASSERT_MAIN_THREAD() ::tobble::MainThread::AssertCurrent(__func__)
#else
#define TOBBLE_ASSERT_MAIN_THREAD() ((void)0)
#endif
