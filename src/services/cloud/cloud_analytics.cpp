/*
 * Turns each logged event into JSON on the caller's thread, writes it to the store in a worker job
 * and uploads the oldest rows until none are left. LogEvent leads to ScheduleFlush, whose delayed
 * job runs Flush, which repeats FlushOnce for as long as that reports progress. Rows leave the
 * store after the server has answered, so a lost connection costs no events. The flush state is
 * used in worker jobs, while the token and the collection switch are read under state_mutex.
 */
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.h"
#include "services/cloud/internal/cloud_worker.h"

// Analytics: events are stored on the worker first and sent in batches, with back-off while the
// server cannot take them.
namespace tobble::cloud {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr double kMaxBackoffSeconds = 60;

// Wall-clock time, because the stamp is sent to the server; the steady Clock above is for
// deadlines inside the process.
long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The event's name, for the line that says it was dropped.
std::string EventName(const std::string& text) {
  // With exceptions turned off, unreadable text gives a discarded value, which is not an object
  // and so ends up as "?".
  auto e = json::parse(text, nullptr, false);
  return e.is_object() && e.contains("name") && e["name"].is_string() ? e["name"].get<std::string>()
                                                                      : "?";
}

}  // namespace

// At most one flush waits at a time, and the delay asked for first stands. New events therefore
// cannot cut a back-off short.
void CloudServices::Impl::ScheduleFlush(double delay) {
  if (flush_scheduled) return;
  flush_scheduled = true;
  PostAfter(delay, [this] {
    TOBBLE_ASSERT_ROLE(worker);
    // Cleared before Flush runs, since a failed upload schedules its retry from inside it and
    // would otherwise be ignored.
    flush_scheduled = false;
    Flush();
  });
}

void CloudServices::Impl::Flush() {
  while (pending_events > 0)
    if (!FlushOnce()) return;
}

// Sends one batch. True means the queue moved on or the batch size shrank, so Flush should go on;
// false means there is nothing to send or a retry has been scheduled.
bool CloudServices::Impl::FlushOnce() {
  auto batch = store->OldestEvents(send_limit > 0 ? send_limit : options.batchSize);
  if (batch.empty()) {
    // The store is the authority on what is queued; correcting the counter here ends the loop in
    // Flush.
    pending_events = 0;
    return false;
  }
  json events = json::array();
  for (const auto& [id, text] : batch) {
    auto e = json::parse(text, nullptr, false);
    // An unreadable row is left out of the upload, but its id stays in the batch, so it is deleted
    // along with the others.
    if (!e.is_discarded()) events.push_back(std::move(e));
  }
  std::string instance;
  {
    // The token is copied so that the lock is not held during the request.
    MutexLock lock(state_mutex);
    instance = token;
  }
  json body = {{"app_instance_id", instance}, {"events", std::move(events)}};
  WorkerResponse r = http->PostJson(options.baseUrl + "/analytics/events", body.dump());
  if (!r.connectionError && r.status == 413) {
    // Too large: the batch goes again in halves until the one event too large on its own is
    // found; that one alone is dropped.
    if (batch.size() > 1) {
      // A batch of 50 shrinks to 25, 12, 6, 3 and then 1. The size cannot reach 0, which would
      // mean the configured batchSize again.
      send_limit = static_cast<int>(batch.size() / 2);
      return true;
    }
    Log::Info("Analytics event '" + EventName(batch.front().second) + "' (" +
              std::to_string(batch.front().second.size()) +
              " bytes) is too large for the server (413); dropping it alone");
    store->DeleteEventsThrough(batch.front().first);
    pending_events = store->EventCount();
    send_limit = 0;
    backoff = 0;
    return true;
  }
  // 408 and 429 are the client errors that may pass with time, so they go to the back-off below; a
  // 400, for example, would come back on each retry.
  bool permanent =
      !r.connectionError && r.status >= 400 && r.status < 500 && r.status != 408 && r.status != 429;
  if (r.ok() || permanent) {
    if (permanent)
      Log::Info("Analytics upload refused (" + Describe(r) + "); dropping " +
                std::to_string(batch.size()) + " events the server will never take");
    // The batch is the lowest ids in the store, so deleting through its last id removes exactly
    // what was sent.
    store->DeleteEventsThrough(batch.back().first);
    pending_events = store->EventCount();
    backoff = 0;
    return true;
  }
  // With retrySeconds at 5 the waits are 5, 10, 20, 40 and then 60 seconds, until an answer that
  // removes rows sets the back-off to 0.
  backoff = backoff == 0 ? options.retrySeconds : std::min(backoff * 2, kMaxBackoffSeconds);
  Log::Info("Analytics upload failed (" + Describe(r) + "); " +
            std::to_string(pending_events.load()) + " events kept for later");
  ScheduleFlush(backoff);
  return false;
}

// Affects later LogEvent calls; events already queued are still sent.
void CloudServices::SetAnalyticsCollectionEnabled(bool enabled) {
  MutexLock lock(impl_->state_mutex);
  impl_->collection = enabled;
}

bool CloudServices::AnalyticsCollectionEnabled() const {
  MutexLock lock(impl_->state_mutex);
  return impl_->collection;
}

void CloudServices::LogEvent(const std::string& name, std::vector<Parameter> parameters) {
  if (!AnalyticsCollectionEnabled()) {
    Log::Info("Analytics collection is off; event not recorded: " + name);
    return;
  }
  // Parameters travel as a list so their order and their types (text or integer) arrive as given.
  json params = json::array();
  for (const auto& p : parameters) {
    if (const auto* text = std::get_if<std::string>(&p.value))
      params.push_back({{"name", p.name}, {"value", *text}});
    else
      params.push_back({{"name", p.name}, {"value", std::get<std::int64_t>(p.value)}});
  }
  // The id and time are fixed here and stored with the event, so a retry sends the same ones and a
  // busy worker does not shift the time.
  json event = {{"id", RandomId()}, {"name", name}, {"params", params}, {"timestamp_ms", NowMs()}};
  impl_->Post([impl = impl_.get(), text = event.dump()] {
    TOBBLE_ASSERT_ROLE(impl->worker);
    impl->store->AddEvent(text);
    int pending = ++impl->pending_events;
    // A full batch asks for no delay, but this has an effect only when no flush is already
    // waiting.
    impl->ScheduleFlush(pending >= impl->options.batchSize ? 0 : impl->options.batchSeconds);
  });
}

int CloudServices::PendingEventCount() {
  Drain();
  return impl_->pending_events;
}

// Queues a flush at once, then looks at the counter every 10 ms while scheduled retries do their
// work. The deadline is checked after a drain, so a timeout of 0 still gets one attempt.
bool CloudServices::FlushEvents(double timeout_s) {
  impl_->Post([impl = impl_.get()] {
    TOBBLE_ASSERT_ROLE(impl->worker);
    impl->Flush();
  });
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeout_s));
  for (;;) {
    Drain();
    if (impl_->pending_events == 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tobble::cloud
