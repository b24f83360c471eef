/*
 * Hands closures from any thread to one GLib main context. Bind records a context and its thread
 * in a mutex-guarded process-wide binding, which IsCurrent and Post read. Post wraps the closure
 * in a heap Job owned by a one-shot GLib source; RunJob executes it and DeleteJob frees it.
 */
#include "base/threading/main_thread.h"

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "base/guarded_call.h"
#include "base/log.h"
#include "base/threading/mutex.h"

namespace tobble {
namespace {

struct Binding {
  Mutex mu;
  GMainContext* context TOBBLE_GUARDED_BY(mu) = nullptr;  // owned reference; null until Bind
  std::thread::id thread TOBBLE_GUARDED_BY(mu);
  bool bound TOBBLE_GUARDED_BY(mu) = false;
};

Binding& TheBinding() {
  static Binding binding;
  return binding;
}

// The job travels to the main thread through GLib, whose locking ThreadSanitizer cannot see;
// the flag gives the hand-over an edge it can.
struct Job {
  std::function<void()> run;
  std::atomic<bool> posted{false};
  Job* Received() {
    posted.load(std::memory_order_acquire);
    return this;
  }
};

gboolean RunJob(gpointer data) {
  GuardedCall("main thread job", static_cast<Job*>(data)->Received()->run);
  return G_SOURCE_REMOVE;
}

void DeleteJob(gpointer data) {
  // The unnamed unique_ptr dies at the end of this statement, deleting the job along with whatever
  // its closure captured.
  std::unique_ptr<Job>(static_cast<Job*>(data)->Received());
}

}  // namespace

void MainThread::Bind() {
  auto& b = TheBinding();
  MutexLock lock(b.mu);
  if (b.context) g_main_context_unref(b.context);
  b.context = g_main_context_ref_thread_default();
  b.thread = std::this_thread::get_id();
  b.bound = true;
}

bool MainThread::IsCurrent() {
  auto& b = TheBinding();
  MutexLock lock(b.mu);
  return !b.bound || b.thread == std::this_thread::get_id();
}

void MainThread::Post(std::function<void()> job) {
  GMainContext* context = nullptr;
  {
    auto& b = TheBinding();
    MutexLock lock(b.mu);
    // Taking a reference under the lock keeps the context alive until the attach below, even if
    // Bind drops its own meanwhile.
    context = g_main_context_ref(b.context ? b.context : g_main_context_default());
  }
  auto owned = std::make_unique<Job>();
  owned->run = std::move(job);
  // Stored after `run` is set, so the acquire in Received sees the complete closure.
  owned->posted.store(true, std::memory_order_release);
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where busier default-priority sources could hold jobs
  // back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &RunJob, owned.release(), &DeleteJob);
  g_source_attach(source, context);
  g_source_unref(source);
  g_main_context_unref(context);
}

void MainThread::AssertCurrent(const char* where) {
  if (IsCurrent()) return;
  Log::Error(std::string("main-thread-only code ran on another thread: ") + where);
  std::abort();
}

}  // namespace tobble
