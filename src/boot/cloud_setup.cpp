#include "boot/cloud_setup.h"

#include <glib.h>

#include <atomic>
#include <mutex>

#include "boot/game_controller.h"
#include "engine/log.h"

namespace tobble {
namespace {

using cloud::CloudServices;

// The release target as the last setup saw it on the main thread. The continuations and the
// token handler run on the client's thread and read it from here, never from the scene, which
// a reload may be tearing down at that moment.
std::atomic<ReleaseTarget> g_target{ReleaseTarget::develop};

// One token handler and one message handler per process: a setup after a scene reload puts its
// own in place of the last one instead of piling up handlers of scenes that are gone.
struct Attached {
  CloudServices* services = nullptr;
  int token = 0;
  int message = 0;
};
std::mutex g_attached_mutex;
Attached g_attached;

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

void HandleToken(CloudServices& services, const cloud::TokenReceivedEventArgs& token) {
  Log::Info("Received Registration Token: " + token.token);
  if (g_target.load() == ReleaseTarget::develop) services.SubscribeToTopic("test");
}

void AttachHandlers(CloudServices& services) {
  int token = services.AddTokenReceivedHandler(
      [&services](const cloud::TokenReceivedEventArgs& t) { HandleToken(services, t); });
  int message = services.AddMessageReceivedHandler(&OnMessageReceived);
  Attached previous;
  {
    std::lock_guard lock(g_attached_mutex);
    previous = g_attached;
    g_attached = {&services, token, message};
  }
  if (previous.services == &services) {
    services.RemoveTokenReceivedHandler(previous.token);
    services.RemoveMessageReceivedHandler(previous.message);
  }
}

// Runs when the fetch has completed; reads the last-fetch information, not the fetch's result.
void RemoteGroupRoutine(CloudServices& services) {
  cloud::ConfigInfo info = services.RemoteConfigInfo();
  switch (info.lastFetchStatus) {
    case cloud::LastFetchStatus::Success:
      services.ActivateRemoteConfig([&services](bool) {
        std::string group = services.RemoteConfigString("group_a");
        if (g_target.load() == ReleaseTarget::develop) {
          std::string d = services.RemoteConfigString("dev_group_a");
          if (!d.empty()) group = d;
        }
        if (group.empty()) group = "b";
        GameController::SetGroup(group);
        Log::Info("Fetch succeeded group=" + group);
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
  GameController* controller = GameController::Existing();
  g_target = controller ? controller->Target : GameController::Instance().Target;
  CloudServices& services = CloudServices::Current();
  services.CheckAndFixDependencies([&services](cloud::DependencyStatus status) {
    if (status != cloud::DependencyStatus::Available) {
      Log::Info("Could not resolve all dependencies of the cloud services library: " +
                cloud::ToName(status));
      return;
    }
    Log::Info("Enabling data collection.");
    services.SetAnalyticsCollectionEnabled(true);
    services.FetchRemoteConfig([&services] { RemoteGroupRoutine(services); });
    AttachHandlers(services);
  });
}

void OnTokenReceived(const cloud::TokenReceivedEventArgs& token) {
  if (CloudServices* services = CloudServices::CurrentOrNull()) HandleToken(*services, token);
}

void OnMessageReceived(const cloud::MessageReceivedEventArgs& message) {
  Log::Info("Received a new message from: " + message.message.from);
}

}  // namespace tobble
