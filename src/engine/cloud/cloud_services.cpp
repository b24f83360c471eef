/*
 * Provides analytics upload, remote configuration and push messages over plain HTTP, with one
 * worker thread per client. Public methods post jobs to a queue, and the worker alone touches the
 * store and the HTTP client; results reach callers through callbacks run on the worker or through
 * fields guarded by state_mutex. Events are written to the store before any upload and deleted
 * once the server accepts or permanently refuses them. Fetched configuration stays invisible until
 * it is activated. Network calls and callbacks run without the mutex held.
 */
#include "engine/cloud/cloud_services.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/app_settings.h"
#include "engine/cloud/cloud_store.h"
#include "engine/cloud/job_queue.h"
#include "engine/cloud/worker_http.h"
#include "engine/log.h"

namespace tobble::cloud {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Not owning. The destructor clears it when it points at the dying client.
CloudServices* g_current = nullptr;
// Handler ids are unique in the process, so an id kept from one client never names another's.
std::atomic<int> g_next_handler{1};

// Indexed by the numeric value of DependencyStatus, so the order here must follow the enumerators.
constexpr const char* kStatusNames[] = {
    "Available",           "UnavailableDisabled",   "UnavailableInvalid",
    "UnavailableMissing",  "UnavailablePermission", "UnavailableUpdaterequired",
    "UnavailableUpdating", "UnavailableOther",
};
constexpr double kMaxBackoffSeconds = 60;
constexpr const char* kTokenKey = "push_token";
constexpr const char* kLastMessageKey = "push_last_message";

std::string RandomId() {
  char* raw = g_uuid_string_random();
  std::string id(raw);
  g_free(raw);
  return id;
}

std::string NewToken() {
  // Two UUIDs of 36 characters, less 4 dashes each, leave 64 hex digits.
  std::string token = RandomId() + RandomId();
  token.erase(std::remove(token.begin(), token.end(), '-'), token.end());
  return token;
}

// Wall-clock time, since it is sent to the server; waits inside the process use the steady Clock
// instead.
long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Describe(const WorkerResponse& r) {
  return r.connectionError ? r.error : "status " + std::to_string(r.status);
}

// Runs a continuation the way a task library does: an exception ends it and stays on the task,
// where nobody looks.
template <typename F, typename... Args>
void RunContinuation(const F& fn, Args&&... args) {
  if (!fn) return;
  try {
    fn(std::forward<Args>(args)...);
  } catch (...) {
  }
}

}  // namespace

std::string ToName(DependencyStatus status) {
  // A value outside the table falls back to "UnavailableOther", so a bad cast cannot read past the
  // end.
  auto i = static_cast<size_t>(status);
  return i < std::size(kStatusNames) ? kStatusNames[i] : "UnavailableOther";
}

// Ignores ASCII case. An unknown name yields UnavailableOther rather than an error.
DependencyStatus DependencyStatusFromName(const std::string& name) {
  for (size_t i = 0; i < std::size(kStatusNames); ++i)
    if (g_ascii_strcasecmp(name.c_str(), kStatusNames[i]) == 0)
      return static_cast<DependencyStatus>(i);
  return DependencyStatus::UnavailableOther;
}

Options Options::FromSettings() {
  Options o;
  const AppSettings* settings = AppSettings::CurrentOrNull();
  json cloud = json::object();
  if (settings) {
    auto it = settings->Raw().find("cloud");
    if (it != settings->Raw().end() && it->is_object()) cloud = *it;
  }
  // A key that is missing or not a number keeps the fallback, which below is the default already
  // in o.
  auto number = [&](const char* key, double fallback) {
    auto it = cloud.find(key);
    return it != cloud.end() && it->is_number() ? it->get<double>() : fallback;
  };
  // The top-level "server" setting wins over "url" in the "cloud" object, and the local address is
  // the last resort. Trailing slashes are then trimmed because request paths start with one.
  o.baseUrl = settings ? settings->GetString("server") : "";
  if (o.baseUrl.empty() && cloud.contains("url") && cloud["url"].is_string())
    o.baseUrl = cloud["url"].get<std::string>();
  if (o.baseUrl.empty()) o.baseUrl = "http://127.0.0.1:50100";
  while (!o.baseUrl.empty() && o.baseUrl.back() == '/') o.baseUrl.pop_back();
  o.storeDir = AppPaths::Current().data;
  if (cloud.contains("dependencyStatus") && cloud["dependencyStatus"].is_string())
    o.dependencyStatus = DependencyStatusFromName(cloud["dependencyStatus"].get<std::string>());
  o.batchSeconds = number("batchSeconds", o.batchSeconds);
  // The cast drops fractions, so 0.5 becomes 0 and is raised to 1.
  o.batchSize = std::max(1, static_cast<int>(number("batchSize", o.batchSize)));
  o.retrySeconds = number("retrySeconds", o.retrySeconds);
  o.messagePollSeconds = number("messagePollSeconds", o.messagePollSeconds);
  o.requestTimeoutSeconds = number("requestTimeoutSeconds", o.requestTimeoutSeconds);
  return o;
}

// Splits its fields by thread: those under state_mutex are shared with callers, while the store,
// the HTTP client, the schedule flags and the backoff belong to the worker and have no lock.
// options is const and so readable from either side.
struct CloudServices::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  const Options options;

  JobQueue queue;
  std::thread thread;

  // State read by callers on other threads.
  mutable std::mutex state_mutex;
  bool collection = false;
  ConfigInfo info;
  // Numbers the fetch calls, so that a finishing fetch can tell whether a later one has been asked
  // for.
  long long fetch_calls = 0;
  std::map<std::string, std::string> fetched, active;
  // Count successful fetches, and which of them is active; they differ while a fetched set awaits
  // activation.
  long long fetched_version = 0, active_version = 0;
  std::string token;
  struct TokenHandler {
    std::function<void(const TokenReceivedEventArgs&)> fn;
    std::string heard;  // the token this handler has been told
  };
  std::map<int, TokenHandler> token_handlers;
  std::map<int, std::function<void(const MessageReceivedEventArgs&)>> message_handlers;
  // Mirrors the number of events in the store. The worker updates it; it is atomic because callers
  // read it without the mutex.
  std::atomic<int> pending_events{0};

  // Worker-only.
  std::unique_ptr<CloudStore> store;
  std::unique_ptr<WorkerHttp> http;
  bool flush_scheduled = false;
  bool poll_scheduled = false;
  double backoff = 0;

  void Post(std::function<void()> fn) { queue.Post(std::move(fn)); }
  void PostAfter(double seconds, std::function<void()> fn) {
    queue.PostAfter(seconds, std::move(fn));
  }

  // Body of the worker thread. The HTTP client and the store are created and destroyed here, so
  // their whole life stays on this thread, and both exist before the first queued job runs.
  void Run() {
    http = std::make_unique<WorkerHttp>(options.requestTimeoutSeconds);
    store =
        std::make_unique<CloudStore>(options.storeDir.empty() ? std::filesystem::path(":memory:")
                                                              : options.storeDir / "cloud.db");
    pending_events = store->EventCount();
    if (pending_events > 0) ScheduleFlush(0);  // what an earlier run could not send

    queue.RunUntilStopped();
    // One last try for what is still queued; the rest stays on disk for the next start.
    if (pending_events > 0) JobQueue::RunGuarded([this] { FlushOnce(); });
    http.reset();
    store.reset();
  }

  // --- analytics
  void ScheduleFlush(double delay) {
    // One flush timer at a time; a request made while one is waiting is absorbed by it.
    if (flush_scheduled) return;
    flush_scheduled = true;
    PostAfter(delay, [this] {
      // Cleared before flushing, because a failed upload schedules its own retry and would
      // otherwise be turned away.
      flush_scheduled = false;
      Flush();
    });
  }

  // Sends batch after batch until nothing is pending. It stops at the first failure and leaves the
  // rest to the retry.
  void Flush() {
    while (pending_events > 0)
      if (!FlushOnce()) return;
  }

  // Sends the oldest batch; false when it could not (a retry is then scheduled).
  bool FlushOnce() {
    auto batch = store->OldestEvents(options.batchSize);
    // The count said there were events but the store has none, so the count is corrected and the
    // loop in Flush ends.
    if (batch.empty()) {
      pending_events = 0;
      return false;
    }
    json events = json::array();
    for (const auto& [id, text] : batch) {
      // With exceptions turned off, bad text gives a discarded value. Such an event is left out of
      // the upload but still deleted with its batch, so it cannot block the queue.
      auto e = json::parse(text, nullptr, false);
      if (!e.is_discarded()) events.push_back(std::move(e));
    }
    // token is read without the lock because only this thread writes it. It is empty until
    // ObtainToken has run.
    json body = {{"app_instance_id", token}, {"events", std::move(events)}};
    WorkerResponse r = http->PostJson(options.baseUrl + "/analytics/events", body.dump());
    // A 4xx answer means that repeating the request will not help, except 408 (timeout) and 429
    // (too many requests). So 400 drops the batch, while 429, 503 or a lost connection keeps it.
    bool permanent = !r.connectionError && r.status >= 400 && r.status < 500 && r.status != 408 &&
                     r.status != 429;
    if (r.ok() || permanent) {
      if (permanent)
        Log::Info("Analytics upload refused (" + Describe(r) + "); dropping " +
                  std::to_string(batch.size()) + " events the server will never take");
      // Deletes by the last id of the batch, which relies on the store returning events in rising
      // id order.
      store->DeleteEventsThrough(batch.back().first);
      pending_events = store->EventCount();
      backoff = 0;
      return true;
    }
    // Doubles on each failure in a row: with retrySeconds at 5 the delays are 5, 10, 20, 40, 60,
    // 60. A success sets it back to 0.
    backoff = backoff == 0 ? options.retrySeconds : std::min(backoff * 2, kMaxBackoffSeconds);
    Log::Info("Analytics upload failed (" + Describe(r) + "); " +
              std::to_string(pending_events.load()) + " events kept for later");
    ScheduleFlush(backoff);
    return false;
  }

  // --- remote configuration
  struct FetchOutcome {
    // The defaults describe a general error, so an early return in DoFetch needs to set only what
    // differs.
    LastFetchStatus status = LastFetchStatus::Failure;
    FetchFailureReason reason = FetchFailureReason::Error;
    std::map<std::string, std::string> values;
    std::optional<std::chrono::system_clock::time_point> throttledUntil;
  };

  FetchOutcome DoFetch() {
    FetchOutcome out;
    auto now = std::chrono::system_clock::now();
    {
      std::lock_guard lock(state_mutex);
      // Inside the throttle window no request is sent. throttledUntil stays unset, so the stored
      // end time is not moved.
      if (now < info.throttledEndTime) {
        out.reason = FetchFailureReason::Throttled;
        return out;
      }
    }
    WorkerResponse r = http->Get(options.baseUrl + "/remote-config");
    if (r.status == 429) {
      // Used when Retry-After is absent or not a number; a date makes stoi throw and leaves 60.
      // Values below 1 become 1.
      int seconds = 60;
      try {
        if (!r.retryAfter.empty()) seconds = std::max(1, std::stoi(r.retryAfter));
      } catch (const std::exception&) {
      }
      out.reason = FetchFailureReason::Throttled;
      out.throttledUntil = now + std::chrono::seconds(seconds);
      return out;
    }
    if (!r.connectionError && r.status >= 400 && r.status < 500) {
      out.reason = FetchFailureReason::Invalid;
      return out;
    }
    if (!r.ok()) return out;  // Error
    auto body = json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("entries") ||
        !body["entries"].is_object())
      return out;  // an answer that cannot be read is an error
    // Values are kept as text: a string loses its JSON quotes, anything else keeps its JSON form,
    // so true becomes "true".
    for (const auto& [key, value] : body["entries"].items())
      out.values[key] = value.is_string() ? value.get<std::string>() : value.dump();
    out.status = LastFetchStatus::Success;
    out.reason = FetchFailureReason::Invalid;
    return out;
  }

  // --- push messaging
  // Makes sure this install has its token; tells every handler that has not heard it yet.
  void ObtainToken() {
    bool fresh = false;
    {
      std::lock_guard lock(state_mutex);
      fresh = token.empty();
    }
    if (fresh) {
      // A token from an earlier run is reused; a new one is stored before it is published, so the
      // next start finds the same one.
      std::string t = store->GetValue(kTokenKey);
      if (t.empty()) {
        t = NewToken();
        store->SetValue(kTokenKey, t);
      }
      {
        std::lock_guard lock(state_mutex);
        token = t;
      }
      // Sent only when this client had no token in memory yet. A failure is logged, and the
      // handlers still get the token.
      WorkerResponse r =
          http->PostJson(options.baseUrl + "/push/register", json{{"token", t}}.dump());
      if (!r.ok()) Log::Info("Push registration failed (" + Describe(r) + ")");
    }
    RaiseToken();
  }

  // Gathers the handlers under the lock and calls them after releasing it, because a handler that
  // adds or removes handlers takes the same non-recursive mutex.
  void RaiseToken() {
    std::vector<std::function<void(const TokenReceivedEventArgs&)>> tell;
    std::string t;
    {
      std::lock_guard lock(state_mutex);
      t = token;
      if (t.empty()) return;
      for (auto& [id, h] : token_handlers) {
        if (h.heard == t) continue;
        // Marked before the call, so a handler that throws is not told the same token again.
        h.heard = t;
        tell.push_back(h.fn);
      }
    }
    for (const auto& fn : tell) RunContinuation(fn, TokenReceivedEventArgs{t});
  }

  void SendTopic(const std::string& topic, const char* action) {
    // Runs first so that the request below has a token to send, even if no handler was ever added.
    ObtainToken();
    std::string t;
    {
      std::lock_guard lock(state_mutex);
      t = token;
    }
    WorkerResponse r =
        http->PostJson(options.baseUrl + "/push/topics",
                       json{{"token", t}, {"topic", topic}, {"action", action}}.dump());
    if (!r.ok())
      Log::Info(std::string("Push topic ") + action + " '" + topic + "' failed (" + Describe(r) +
                ")");
  }

  void SchedulePoll(double delay) {
    // Keeps a single poll timer, however many handlers are added. An interval of zero or less
    // turns polling off, the first poll included.
    if (poll_scheduled || options.messagePollSeconds <= 0) return;
    poll_scheduled = true;
    PostAfter(delay, [this] {
      poll_scheduled = false;
      PollMessages();
    });
  }

  void PollMessages() {
    std::vector<std::function<void(const MessageReceivedEventArgs&)>> handlers;
    std::string t;
    {
      std::lock_guard lock(state_mutex);
      for (auto& [id, fn] : message_handlers) handlers.push_back(fn);
      t = token;
    }
    // Returning without rescheduling ends the polling; adding a message handler starts it again.
    if (handlers.empty()) return;
    if (t.empty()) {
      ObtainToken();
      std::lock_guard lock(state_mutex);
      t = token;
    }
    std::string after = store->GetValue(kLastMessageKey);
    // With no message seen yet, the server is asked for everything after id 0.
    if (after.empty()) after = "0";
    gchar* escaped = g_uri_escape_string(t.c_str(), nullptr, FALSE);
    std::string url = options.baseUrl + "/push/messages?token=" + escaped + "&after=" + after;
    g_free(escaped);
    WorkerResponse r = http->Get(url);
    if (r.ok()) {
      auto body = json::parse(r.body, nullptr, false);
      if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
        for (const auto& m : body["messages"]) {
          if (!m.is_object()) continue;
          MessageReceivedEventArgs args;
          args.message.from = m.value("from", "");
          args.message.messageId = m.contains("id") ? m["id"].dump() : "";
          args.message.data = m.contains("data") ? m["data"].dump() : "{}";
          // Stored before the handlers run, so a message whose handler fails is not asked for
          // again. Only integer ids move this mark.
          if (m.contains("id") && m["id"].is_number_integer())
            store->SetValue(kLastMessageKey, std::to_string(m["id"].get<long long>()));
          for (const auto& fn : handlers) RunContinuation(fn, args);
        }
      }
    }
    // Also reached after a failed request, so polling goes on at the same interval.
    SchedulePoll(options.messagePollSeconds);
  }
};

CloudServices::CloudServices(Options options)
    : options_(options), impl_(std::make_unique<Impl>(std::move(options))) {
  // Started last, when impl_ is complete. The raw pointer stays valid because the destructor joins
  // the thread before impl_ is destroyed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

CloudServices::~CloudServices() {
  // Stopping lets Run leave its loop and try one last upload, so the join may wait for that
  // request.
  impl_->queue.Stop();
  impl_->thread.join();
  if (g_current == this) g_current = nullptr;
}

CloudServices& CloudServices::Current() {
  if (g_current) return *g_current;
  static std::unique_ptr<CloudServices> owned;
  // Reached on first use, or after SetCurrent(nullptr). The new client is built before the
  // assignment destroys an earlier one, and g_current is set only after that.
  owned = std::make_unique<CloudServices>(Options::FromSettings());
  g_current = owned.get();
  return *owned;
}

void CloudServices::SetCurrent(CloudServices* services) {
  g_current = services;
}
CloudServices* CloudServices::CurrentOrNull() {
  return g_current;
}

// Nothing is probed: the callback receives the status taken from the options, on the worker
// thread.
void CloudServices::CheckAndFixDependencies(std::function<void(DependencyStatus)> then) {
  impl_->Post([impl = impl_.get(), then = std::move(then)] {
    RunContinuation(then, impl->options.dependencyStatus);
  });
}

void CloudServices::SetAnalyticsCollectionEnabled(bool enabled) {
  std::lock_guard lock(impl_->state_mutex);
  impl_->collection = enabled;
}

bool CloudServices::analyticsCollectionEnabled() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->collection;
}

// Events logged while collection is off are dropped, not held until it is turned on.
void CloudServices::LogEvent(const std::string& name, std::vector<Parameter> parameters) {
  if (!analyticsCollectionEnabled()) {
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
  // Built on the caller's thread, so the timestamp is that of the call and not of the upload. The
  // id is stored with the event and stays the same when an upload is repeated.
  json event = {{"id", RandomId()}, {"name", name}, {"params", params}, {"timestamp_ms", NowMs()}};
  impl_->Post([impl = impl_.get(), text = event.dump()] {
    impl->store->AddEvent(text);
    int pending = ++impl->pending_events;
    impl->ScheduleFlush(pending >= impl->options.batchSize ? 0 : impl->options.batchSeconds);
  });
}

int CloudServices::PendingEventCount() {
  // An event is counted only when its posted job runs, so the queue is waited for first.
  Drain();
  return impl_->pending_events;
}

// Starts a flush, then checks every 10 ms until nothing is pending or the time is up. The count is
// checked before the deadline, so even a timeout of 0 gets one look. A retry that succeeds within
// the time still counts.
bool CloudServices::FlushEvents(double timeout_s) {
  impl_->Post([impl = impl_.get()] { impl->Flush(); });
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeout_s));
  for (;;) {
    Drain();
    if (impl_->pending_events == 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CloudServices::FetchRemoteConfig(std::function<void()> then) {
  long long call;
  {
    std::lock_guard lock(impl_->state_mutex);
    // Taken on the caller's thread, so the status reads Pending as soon as this method returns.
    // With calls 1 and 2 made back to back, call 1 finishes while fetch_calls is 2: its values are
    // kept but the status stays Pending until call 2 ends.
    call = ++impl_->fetch_calls;
    impl_->info.lastFetchStatus = LastFetchStatus::Pending;
  }
  impl_->Post([impl = impl_.get(), call, then = std::move(then)] {
    auto outcome = impl->DoFetch();
    {
      std::lock_guard lock(impl->state_mutex);
      auto& info = impl->info;
      // A failed fetch leaves the earlier values and fetch time as they were.
      if (outcome.status == LastFetchStatus::Success) {
        impl->fetched = std::move(outcome.values);
        ++impl->fetched_version;
        info.fetchTime = std::chrono::system_clock::now();
      }
      if (outcome.throttledUntil) info.throttledEndTime = *outcome.throttledUntil;
      // The information describes the latest call; while a later one runs, it stays pending.
      if (call == impl->fetch_calls) {
        info.lastFetchStatus = outcome.status;
        info.lastFetchFailureReason = outcome.reason;
      }
    }
    RunContinuation(then);
  });
}

ConfigInfo CloudServices::RemoteConfigInfo() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->info;
}

// Passes true when a successful fetch has happened since the last activation, even if its values
// are the same. A second activation without a new fetch passes false.
void CloudServices::ActivateRemoteConfig(std::function<void(bool)> then) {
  impl_->Post([impl = impl_.get(), then = std::move(then)] {
    bool changed;
    {
      std::lock_guard lock(impl->state_mutex);
      changed = impl->fetched_version != impl->active_version;
      if (changed) {
        impl->active = impl->fetched;
        impl->active_version = impl->fetched_version;
      }
    }
    RunContinuation(then, changed);
  });
}

// Reads only activated values. A missing key gives "", just like an entry whose value is empty.
std::string CloudServices::RemoteConfigString(const std::string& key) const {
  std::lock_guard lock(impl_->state_mutex);
  auto it = impl_->active.find(key);
  return it == impl_->active.end() ? "" : it->second;
}

int CloudServices::AddTokenReceivedHandler(
    std::function<void(const TokenReceivedEventArgs&)> handler) {
  int id;
  {
    std::lock_guard lock(impl_->state_mutex);
    id = g_next_handler++;
    // The empty heard text differs from any real token, so the handler is told even when the token
    // is already known.
    impl_->token_handlers[id] = {std::move(handler), ""};
  }
  impl_->Post([impl = impl_.get()] { impl->ObtainToken(); });
  return id;
}

// RaiseToken works on copies, so a call it has already gathered can still arrive after the
// removal.
void CloudServices::RemoveTokenReceivedHandler(int id) {
  std::lock_guard lock(impl_->state_mutex);
  impl_->token_handlers.erase(id);
}

int CloudServices::AddMessageReceivedHandler(
    std::function<void(const MessageReceivedEventArgs&)> handler) {
  int id;
  {
    std::lock_guard lock(impl_->state_mutex);
    id = g_next_handler++;
    impl_->message_handlers[id] = std::move(handler);
  }
  // Asks for a poll at once; if a timer is already waiting, the handler joins at that poll.
  impl_->Post([impl = impl_.get()] { impl->SchedulePoll(0); });
  return id;
}

void CloudServices::RemoveMessageReceivedHandler(int id) {
  std::lock_guard lock(impl_->state_mutex);
  impl_->message_handlers.erase(id);
}

void CloudServices::SubscribeToTopic(const std::string& topic) {
  impl_->Post([impl = impl_.get(), topic] { impl->SendTopic(topic, "subscribe"); });
}

void CloudServices::UnsubscribeFromTopic(const std::string& topic) {
  impl_->Post([impl = impl_.get(), topic] { impl->SendTopic(topic, "unsubscribe"); });
}

// Empty until the worker has loaded or made the token.
std::string CloudServices::token() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->token;
}

void CloudServices::Drain() {
  impl_->queue.WaitIdle();
}

}  // namespace tobble::cloud
