#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/scoped_current.h"

namespace tobble::cloud {

// The cloud services client: dependency check, analytics, remote configuration and push
// messaging, talking HTTP to the development server. Shaped after a vendor's mobile client so a
// real one can take its place: asynchronous operations take a continuation that runs on the
// client's worker thread, never on the caller's; events are raised there as well.

enum class DependencyStatus {
  Available,
  UnavailableDisabled,
  UnavailableInvalid,
  UnavailableMissing,
  UnavailablePermission,
  UnavailableUpdaterequired,
  UnavailableUpdating,
  UnavailableOther,
};
std::string ToName(DependencyStatus status);
// "Available", "UnavailableMissing", ... (case-insensitive); unknown names give UnavailableOther.
DependencyStatus DependencyStatusFromName(const std::string& name);

enum class LastFetchStatus { Success, Failure, Pending };
enum class FetchFailureReason { Invalid, Throttled, Error };

struct ConfigInfo {
  LastFetchStatus lastFetchStatus = LastFetchStatus::Failure;
  FetchFailureReason lastFetchFailureReason = FetchFailureReason::Invalid;
  std::chrono::system_clock::time_point throttledEndTime{};
  std::chrono::system_clock::time_point fetchTime{};
};

// An analytics parameter: text or integer, as the analytics client's typed parameters.
struct Parameter {
  std::string name;
  std::variant<std::string, std::int64_t> value;
  Parameter(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Parameter(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
  Parameter(std::string n, std::int64_t v) : name(std::move(n)), value(v) {}
  Parameter(std::string n, int v) : name(std::move(n)), value(static_cast<std::int64_t>(v)) {}
};

struct TokenReceivedEventArgs {
  std::string token;
};

struct PushMessage {
  std::string from;  // the sender: "/topics/<name>" or the server's sender id
  std::string messageId;
  std::string data;  // the message's data as JSON text
};
struct MessageReceivedEventArgs {
  PushMessage message;
};

struct Options {
  std::string baseUrl;             // the services endpoint, e.g. "http://127.0.0.1:50100"
  std::filesystem::path storeDir;  // where queued events and the push token are kept
  DependencyStatus dependencyStatus = DependencyStatus::Available;
  double batchSeconds = 1.0;      // events wait this long to travel together
  int batchSize = 50;             // at most this many events in one upload
  double retrySeconds = 5.0;      // first retry after a failed upload; doubles up to a minute
  double messagePollSeconds = 0;  // how often to ask for push messages; 0 = never
  double requestTimeoutSeconds = 10;
  // Options from the build settings file ("cloud" object) and the command line (--server).
  static Options FromSettings();
};

class CloudServices {
 public:
  explicit CloudServices(Options options);
  ~CloudServices();  // uploads what it can within a second, keeps the rest on disk
  CloudServices(const CloudServices&) = delete;
  CloudServices& operator=(const CloudServices&) = delete;

  // The client installed (ScopedCloudServices); else one made from the settings on first use
  // that lasts as long as the process.
  static CloudServices& Current();

  const Options& options() const { return options_; }

  // --- services library
  void CheckAndFixDependencies(std::function<void(DependencyStatus)> then);

  // --- analytics
  void SetAnalyticsCollectionEnabled(bool enabled);
  bool AnalyticsCollectionEnabled() const;
  // Queues one event; it is kept on disk until the server has taken it. Dropped while
  // collection is off.
  void LogEvent(const std::string& name, std::vector<Parameter> parameters = {});
  // Events on disk that the server has not taken yet.
  int PendingEventCount();
  // Blocks until the queue is empty or `timeout_s` passes; true when empty.
  bool FlushEvents(double timeout_s);

  // --- remote configuration
  void FetchRemoteConfig(std::function<void()> then);
  ConfigInfo RemoteConfigInfo() const;
  void ActivateRemoteConfig(std::function<void(bool activated)> then);
  // The activated value of `key` as text; empty when the key has no value.
  std::string RemoteConfigString(const std::string& key) const;

  // --- push messaging
  // Handlers run on the worker thread. A handler added after the token is known hears it at once.
  int AddTokenReceivedHandler(std::function<void(const TokenReceivedEventArgs&)> handler);
  void RemoveTokenReceivedHandler(int id);
  int AddMessageReceivedHandler(std::function<void(const MessageReceivedEventArgs&)> handler);
  void RemoveMessageReceivedHandler(int id);
  // Topic changes are sent to the server; nobody waits for them.
  void SubscribeToTopic(const std::string& topic);
  void UnsubscribeFromTopic(const std::string& topic);
  // The registration token of this install (made on first use and kept), or empty before it.
  std::string token() const;
  // Blocks until every request queued so far has been tried (for tests and shutdown).
  void Drain();

 private:
  struct Impl;
  Options options_;
  std::unique_ptr<Impl> impl_;
};

using ScopedCloudServices = ScopedCurrent<CloudServices>;

}  // namespace tobble::cloud
