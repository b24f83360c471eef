#pragma once

// The worker behind CloudServices, shared by the files of its three services. Private to the
// cloud client.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded_call.h"
#include "base/threading/mutex.h"
#include "base/threading/thread_annotations.h"
#include "base/threading/worker_thread.h"
#include "services/cloud/cloud_services.h"
#include "services/cloud/cloud_store.h"
#include "services/cloud/internal/worker_http.h"

namespace tobble::cloud {

std::string RandomId();
std::string Describe(const WorkerResponse& r);

// Runs a caller's continuation or event handler on the worker: an exception ends it with one
// logged line, and the worker goes on.
template <typename F, typename... Args>
void RunContinuation(const F& fn, Args&&... args) {
  if (!fn) return;
  GuardedCall("cloud services continuation", [&] { fn(std::forward<Args>(args)...); });
}

struct CloudServices::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  const Options options;

  // State read by callers on other threads.
  mutable Mutex state_mutex;
  bool collection TOBBLE_GUARDED_BY(state_mutex) = false;
  ConfigInfo info TOBBLE_GUARDED_BY(state_mutex);
  long long fetch_calls TOBBLE_GUARDED_BY(state_mutex) = 0;
  std::map<std::string, std::string> fetched TOBBLE_GUARDED_BY(state_mutex);
  std::map<std::string, std::string> active TOBBLE_GUARDED_BY(state_mutex);
  long long fetched_version TOBBLE_GUARDED_BY(state_mutex) = 0;
  long long active_version TOBBLE_GUARDED_BY(state_mutex) = 0;
  std::string token TOBBLE_GUARDED_BY(state_mutex);
  struct TokenHandler {
    std::function<void(const TokenReceivedEventArgs&)> fn;
    std::string heard;  // the token this handler has been told
  };
  std::map<int, TokenHandler> token_handlers TOBBLE_GUARDED_BY(state_mutex);
  std::map<int, std::function<void(const MessageReceivedEventArgs&)>> message_handlers
      TOBBLE_GUARDED_BY(state_mutex);
  std::atomic<int> pending_events{0};

  // The worker thread: Run, and every job it runs (which asserts it, TOBBLE_ASSERT_ROLE).
  ThreadRole worker{"cloud worker"};
  std::unique_ptr<CloudStore> store TOBBLE_GUARDED_BY(worker);
  std::unique_ptr<WorkerHttp> http TOBBLE_GUARDED_BY(worker);
  bool flush_scheduled TOBBLE_GUARDED_BY(worker) = false;
  // Events per upload while a batch too large is split (0: batchSize).
  int send_limit TOBBLE_GUARDED_BY(worker) = 0;
  bool poll_scheduled TOBBLE_GUARDED_BY(worker) = false;
  double backoff TOBBLE_GUARDED_BY(worker) = 0;

  void Post(std::function<void()> fn) { jobs.Post(std::move(fn)); }
  void PostAfter(double seconds, std::function<void()> fn) {
    jobs.PostAfter(seconds, std::move(fn));
  }

  // The worker's first job and its last: open the store and the HTTP session; one last upload
  // and close them. Jobs still waiting for their time when the client stops are dropped.
  void Start();
  void Finish();

  // --- analytics (cloud_analytics.cpp)
  void ScheduleFlush(double delay) TOBBLE_REQUIRES(worker);
  void Flush() TOBBLE_REQUIRES(worker);
  // Sends the oldest batch; false when it could not (a retry is then scheduled).
  bool FlushOnce() TOBBLE_REQUIRES(worker);

  // --- remote configuration (cloud_remote_config.cpp)
  struct FetchOutcome {
    LastFetchStatus status = LastFetchStatus::Failure;
    FetchFailureReason reason = FetchFailureReason::Error;
    std::map<std::string, std::string> values;
    std::optional<std::chrono::system_clock::time_point> throttledUntil;
  };
  FetchOutcome DoFetch() TOBBLE_REQUIRES(worker);

  // --- push messaging (cloud_push.cpp)
  // Makes sure this install has its token; tells every handler that has not heard it yet.
  void ObtainToken() TOBBLE_REQUIRES(worker);
  void RaiseToken() TOBBLE_REQUIRES(worker);
  void SendTopic(const std::string& topic, const char* action) TOBBLE_REQUIRES(worker);
  void SchedulePoll(double delay) TOBBLE_REQUIRES(worker);
  void PollMessages() TOBBLE_REQUIRES(worker);

  // Last: its jobs use the fields above, so it stops before they go.
  WorkerThread jobs{"cloud services job", WorkerThread::AtStop::RunDue, &worker};
};

}  // namespace tobble::cloud
