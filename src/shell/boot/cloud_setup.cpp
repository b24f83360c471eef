#include "shell/boot/internal/cloud_setup.h"

#include <glib.h>

#include <memory>

#include "base/log.h"
#include "base/threading/main_thread.h"
#include "base/threading/mutex.h"
#include "shell/foundation/session.h"

namespace tobble {
namespace {

using cloud::CloudServices;

// What a setup's continuations take along from the main thread: they run on the client's
// thread and never look at the scene, which a reload may be tearing down at that moment, nor at
// the session, which they reach only through a posted job.
struct SetupContext {
  ReleaseTarget target;
  std::weak_ptr<Session> session;
};

// One token handler and one message handler per process: a setup after a scene reload puts its
// own in place of the last one instead of piling up handlers of scenes that are gone.
struct Attached {
  CloudServices* services = nullptr;
  int token = 0;
  int message = 0;
};
Mutex g_attached_mutex;
Attached g_attached TOBBLE_GUARDED_BY(g_attached_mutex);

std::string DefaultDateTimeText(std::chrono::system_clock::time_point when) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  GDateTime* dt = g_date_time_new_from_unix_local(seconds);
  if (!dt) return std::to_string(seconds);
  gchar* text = g_date_time_format(dt, "%c");
  std::string out = text ? text : std::to_string(seconds);
  g_free(text);
  g_date_time_unref(dt);
  return out;
}

void HandleToken(CloudServices& services, ReleaseTarget target,
                 const cloud::TokenReceivedEventArgs& token) {
  Log::Info("Received Registration Token: " + token.token);
  if (target == ReleaseTarget::develop) services.SubscribeToTopic("test");
}

void AttachHandlers(CloudServices& services, ReleaseTarget target) {
  int token =
      services.AddTokenReceivedHandler([&services, target](const cloud::TokenReceivedEventArgs& t) {
        HandleToken(services, target, t);
      });
  int message = services.AddMessageReceivedHandler(&OnMessageReceived);
  Attached previous;
  {
    MutexLock lock(g_attached_mutex);
    previous = g_attached;
    g_attached = {&services, token, message};
  }
  if (previous.services == &services) {
    services.RemoveTokenReceivedHandler(previous.token);
    services.RemoveMessageReceivedHandler(previous.message);
  }
}

// Runs when the fetch has completed; reads the last-fetch information, not the fetch's result.
void RemoteGroupRoutine(CloudServices& services, const SetupContext& setup) {
  cloud::ConfigInfo info = services.RemoteConfigInfo();
  switch (info.lastFetchStatus) {
    case cloud::LastFetchStatus::Success:
      services.ActivateRemoteConfig([&services, setup](bool) {
        std::string group = services.RemoteConfigString("group_a");
        if (setup.target == ReleaseTarget::develop) {
          std::string d = services.RemoteConfigString("dev_group_a");
          if (!d.empty()) group = d;
        }
        if (group.empty()) group = "b";
        Log::Info("Fetch succeeded group=" + group);
        MainThread::Post([session = setup.session, group] {
          if (auto open = session.lock()) open->SetGroup(group);
        });
      });
      break;
    case cloud::LastFetchStatus::Failure:
      switch (info.lastFetchFailureReason) {
        case cloud::FetchFailureReason::Throttled:
          Log::Info("Fetch throttled until " + DefaultDateTimeText(info.throttledEndTime));
          break;
        case cloud::FetchFailureReason::Error:
          Log::Info("Fetch failed for unknown reason");
          break;
        case cloud::FetchFailureReason::Invalid:
          break;
      }
      break;
    case cloud::LastFetchStatus::Pending:
      Log::Info("Latest Fetch call still pending.");
      break;
  }
}

}  // namespace

void StartServicesSetup() {
  auto& session = Session::Current();
  const SetupContext setup{session.Target(), session.Handle()};
  CloudServices& services = CloudServices::Current();
  services.CheckAndFixDependencies([&services, setup](cloud::DependencyStatus status) {
    if (status != cloud::DependencyStatus::Available) {
      Log::Info("Could not resolve all dependencies of the cloud services library: " +
                cloud::ToName(status));
      return;
    }
    Log::Info("Enabling data collection.");
    services.SetAnalyticsCollectionEnabled(true);
    services.FetchRemoteConfig([&services, setup] { RemoteGroupRoutine(services, setup); });
    AttachHandlers(services, setup.target);
  });
}

void OnMessageReceived(const cloud::MessageReceivedEventArgs& message) {
  Log::Info("Received a new message from: " + message.message.from);
}

}  // namespace tobble
