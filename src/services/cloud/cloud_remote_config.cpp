/*
 * Fetches key and value pairs from the server and keeps them apart from the active set that
 * readers see. DoFetch makes the request on the worker and returns an outcome without touching
 * shared state; FetchRemoteConfig publishes that outcome under state_mutex. ActivateRemoteConfig
 * then copies the fetched set over the active one, with version numbers telling whether there is
 * anything new. Values read before an activation are therefore unaffected by a fetch.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "services/cloud/internal/cloud_worker.h"

// Remote configuration: fetched values become active only when activated.
namespace tobble::cloud {

using nlohmann::json;

CloudServices::Impl::FetchOutcome CloudServices::Impl::DoFetch() {
  FetchOutcome out;
  auto now = std::chrono::system_clock::now();
  {
    MutexLock lock(state_mutex);
    // While the server's throttle lasts, no request is made. The default end time is the clock's
    // epoch, which holds nothing back.
    if (now < info.throttledEndTime) {
      out.reason = FetchFailureReason::Throttled;
      return out;
    }
  }
  WorkerResponse r = http->Get(options.baseUrl + "/remote-config");
  if (r.status == 429) {
    // Used when Retry-After is missing or does not start with a number, as with a date, where stoi
    // throws. "120" gives 120 seconds and "0" is raised to 1.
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
  // Text is stored without quotes and anything else as its JSON form, so true becomes "true" and 5
  // becomes "5".
  for (const auto& [key, value] : body["entries"].items())
    out.values[key] = value.is_string() ? value.get<std::string>() : value.dump();
  out.status = LastFetchStatus::Success;
  out.reason = FetchFailureReason::Invalid;
  return out;
}

void CloudServices::FetchRemoteConfig(std::function<void()> then) {
  long long call;
  {
    MutexLock lock(impl_->state_mutex);
    // Numbered on the caller's side, so calls still waiting in the queue count too. If calls 1 and
    // 2 are queued, the end of call 1 stores its values but leaves the status Pending for call 2.
    call = ++impl_->fetch_calls;
    impl_->info.lastFetchStatus = LastFetchStatus::Pending;
  }
  impl_->Post([impl = impl_.get(), call, then = std::move(then)] {
    TOBBLE_ASSERT_ROLE(impl->worker);
    auto outcome = impl->DoFetch();
    {
      MutexLock lock(impl->state_mutex);
      auto& info = impl->info;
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
    // Runs after the lock is released, so the continuation can read the information or activate
    // the values.
    RunContinuation(then);
  });
}

ConfigInfo CloudServices::RemoteConfigInfo() const {
  MutexLock lock(impl_->state_mutex);
  return impl_->info;
}

void CloudServices::ActivateRemoteConfig(std::function<void(bool)> then) {
  impl_->Post([impl = impl_.get(), then = std::move(then)] {
    TOBBLE_ASSERT_ROLE(impl->worker);
    bool changed;
    {
      MutexLock lock(impl->state_mutex);
      // Versions are compared, not contents: a new fetch with identical values still reports true,
      // and a second activation without a fetch between them reports false.
      changed = impl->fetched_version != impl->active_version;
      if (changed) {
        impl->active = impl->fetched;
        impl->active_version = impl->fetched_version;
      }
    }
    RunContinuation(then, changed);
  });
}

// A key whose active value is empty text looks the same as a missing key.
std::string CloudServices::RemoteConfigString(const std::string& key) const {
  MutexLock lock(impl_->state_mutex);
  auto it = impl_->active.find(key);
  return it == impl_->active.end() ? "" : it->second;
}

}  // namespace tobble::cloud
