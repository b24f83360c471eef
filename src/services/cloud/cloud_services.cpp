/*
 * Builds the client's options, starts and stops its worker state, and holds helpers that the other
 * services share. The constructor posts Start, which opens the HTTP client and the store on the
 * worker; the destructor has Finish run there to try one last upload and close both. Work in
 * between reaches the worker as posted jobs that hold a plain pointer to Impl, so the job queue
 * must be stopped before Impl goes away.
 */
#include "services/cloud/cloud_services.h"

#include <glib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/app_settings.h"
#include "services/cloud/internal/cloud_worker.h"

namespace tobble::cloud {
namespace {

using nlohmann::json;

// In the order of DependencyStatus, because the position is converted to the enum value and back.
// A new status needs its name at the same place.
constexpr const char* kStatusNames[] = {
    "Available",           "UnavailableDisabled",   "UnavailableInvalid",
    "UnavailableMissing",  "UnavailablePermission", "UnavailableUpdaterequired",
    "UnavailableUpdating", "UnavailableOther",
};

}  // namespace

std::string RandomId() {
  char* raw = g_uuid_string_random();
  std::string id(raw);
  // The UUID text is allocated by GLib and must be freed with its own function once copied.
  g_free(raw);
  return id;
}

std::string Describe(const WorkerResponse& r) {
  return r.connectionError ? r.error : "status " + std::to_string(r.status);
}

std::string ToName(DependencyStatus status) {
  auto i = static_cast<size_t>(status);
  // A value outside the enum's range must not index the table.
  return i < std::size(kStatusNames) ? kStatusNames[i] : "UnavailableOther";
}

DependencyStatus DependencyStatusFromName(const std::string& name) {
  for (size_t i = 0; i < std::size(kStatusNames); ++i)
    if (g_ascii_strcasecmp(name.c_str(), kStatusNames[i]) == 0)
      return static_cast<DependencyStatus>(i);
  return DependencyStatus::UnavailableOther;
}

// Settings that are missing or of the wrong type leave the defaults in place, so this works
// without a settings file.
Options Options::FromSettings() {
  Options o;
  const AppSettings* settings = AppSettings::CurrentOrNull();
  json cloud = json::object();
  if (settings) {
    auto it = settings->Raw().find("cloud");
    if (it != settings->Raw().end() && it->is_object()) cloud = *it;
  }
  auto number = [&](const char* key, double fallback) {
    auto it = cloud.find(key);
    return it != cloud.end() && it->is_number() ? it->get<double>() : fallback;
  };
  o.baseUrl = settings ? settings->options().server : "";
  if (o.baseUrl.empty() && cloud.contains("url") && cloud["url"].is_string())
    o.baseUrl = cloud["url"].get<std::string>();
  if (o.baseUrl.empty()) o.baseUrl = "http://127.0.0.1:50100";
  while (!o.baseUrl.empty() && o.baseUrl.back() == '/') o.baseUrl.pop_back();
  o.storeDir = AppPaths::Current().data;
  if (cloud.contains("dependencyStatus") && cloud["dependencyStatus"].is_string())
    o.dependencyStatus = DependencyStatusFromName(cloud["dependencyStatus"].get<std::string>());
  o.batchSeconds = number("batchSeconds", o.batchSeconds);
  // At least 1, since a limit of 0 would make the store return no events and FlushOnce take the
  // queue for empty.
  o.batchSize = std::max(1, static_cast<int>(number("batchSize", o.batchSize)));
  o.retrySeconds = number("retrySeconds", o.retrySeconds);
  o.messagePollSeconds = number("messagePollSeconds", o.messagePollSeconds);
  o.requestTimeoutSeconds = number("requestTimeoutSeconds", o.requestTimeoutSeconds);
  return o;
}

void CloudServices::Impl::Start() {
  TOBBLE_ASSERT_ROLE(worker);
  http = std::make_unique<WorkerHttp>(options.requestTimeoutSeconds);
  // Without a directory the store lives in memory, and queued events and the token end with the
  // process.
  store = std::make_unique<CloudStore>(options.storeDir.empty() ? std::filesystem::path(":memory:")
                                                                : options.storeDir / "cloud.db");
  pending_events = store->EventCount();
  if (pending_events > 0) ScheduleFlush(0);  // what an earlier run could not send
}

void CloudServices::Impl::Finish() {
  TOBBLE_ASSERT_ROLE(worker);
  // One last try for what is still queued; the rest stays on disk for the next start.
  if (pending_events > 0 && store)
    GuardedCall("cloud services job", [this] {
      TOBBLE_ASSERT_ROLE(worker);
      // One batch and not a full Flush, which keeps shutdown from working through a long queue.
      FlushOnce();
    });
  http.reset();
  store.reset();
}

CloudServices::CloudServices(Options options)
    : options_(options), impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->Post([impl = impl_.get()] { impl->Start(); });
}

CloudServices::~CloudServices() {
  // Must finish before impl_ is destroyed, as queued jobs still point to it.
  impl_->jobs.Stop([impl = impl_.get()] { impl->Finish(); });
}

CloudServices& CloudServices::Current() {
  // Looked up on each call, so an installed client takes precedence even after the process-wide
  // one has been made.
  if (CloudServices* installed = tobble::Current<CloudServices>()) return *installed;
  static std::unique_ptr<CloudServices> owned;
  if (!owned) owned = std::make_unique<CloudServices>(Options::FromSettings());
  return *owned;
}

// Reports the configured status from the worker; no request is made.
void CloudServices::CheckAndFixDependencies(std::function<void(DependencyStatus)> then) {
  impl_->Post([impl = impl_.get(), then = std::move(then)] {
    RunContinuation(then, impl->options.dependencyStatus);
  });
}

void CloudServices::Drain() {
  impl_->jobs.WaitIdle();
}

}  // namespace tobble::cloud
