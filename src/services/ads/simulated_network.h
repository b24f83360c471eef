#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/scoped_current.h"
#include "base/threading/mutex.h"
#include "base/threading/thread_annotations.h"
#include "base/threading/worker_thread.h"
#include "services/ads/mobile_ads.h"

namespace tobble::ads {

// How one ad unit behaves, from the settings file's "ads" object: top-level keys are the
// defaults, "units" overrides them per ad unit id.
struct AdUnitBehaviour {
  double loadSeconds = 1.0;    // from the load request to its completion
  double fillRate = 1.0;       // share of requests that get an ad (the rest: no fill)
  double errorRate = 0.0;      // share of requests that fail with an internal error
  double showSeconds = 5.0;    // how long the ad plays before it can be closed
  double showErrorRate = 0.0;  // share of shows that fail to present
  double autoCloseSeconds =
      0;  // in a window: closes itself this long after the countdown; 0 = user closes
  double expireSeconds = 3600;  // a loaded ad that was not shown expires
  double rewardAmount = 1;
  std::string rewardType = "coin";
  bool hold = false;  // loads wait for ReleaseHeldLoads() instead of their time (for tests)

  static AdUnitBehaviour For(const nlohmann::json& ads_settings, const std::string& ad_unit_id);
};

// What is on screen while an ad plays. The network asks the presenter to show an ad and hears
// back once it is over; `completed` says whether it played to the end.
class AdPresenter {
 public:
  virtual ~AdPresenter() = default;
  // Called on the main thread. `done` may be called on any thread, exactly once.
  virtual void Present(const std::shared_ptr<FullScreenAd>& ad, const AdUnitBehaviour& behaviour,
                       std::function<void(bool completed)> done) = 0;
};

// The ad network behind the SDK interface; its thread delivers every completion and full-screen
// event, as a real SDK's threads do. The app makes one and installs it for its run
// (ScopedAdNetwork), so its thread stops at a moment of the app's choosing.
class SimulatedAdNetwork {
 public:
  // The installed network, or one made on first use that lasts as long as the process.
  static SimulatedAdNetwork& Instance();

  SimulatedAdNetwork();
  ~SimulatedAdNetwork();
  SimulatedAdNetwork(const SimulatedAdNetwork&) = delete;
  SimulatedAdNetwork& operator=(const SimulatedAdNetwork&) = delete;

  // Runs `fn` on the network's thread after `seconds`.
  void Post(double seconds, std::function<void()> fn);

  void RequestLoad(AdFormat format, const std::string& ad_unit_id,
                   std::function<void(std::shared_ptr<FullScreenAd>, std::optional<AdError>)> done);
  void Show(const std::shared_ptr<FullScreenAd>& ad, std::function<void(const Reward&)> on_reward);

  // The presenter for shows; without one (or with nullptr) the headless presenter is used.
  void SetPresenter(std::shared_ptr<AdPresenter> presenter);
  void SetSeed(unsigned seed);
  // Completes every load that waits because its unit holds loads.
  void ReleaseHeldLoads();

  // What tests and the overlay look at.
  int PendingLoads(AdFormat format) const;
  int LoadRequests(AdFormat format) const;
  int ShowsStarted() const;
  bool IsShowing() const;
  // Blocks until no event runs and none is due, what due events post included (events that
  // still wait for their time do not count).
  void Drain();

  RequestConfiguration requestConfiguration() const;
  void setRequestConfiguration(const RequestConfiguration& c);
  float AppVolume() const;
  void SetAppVolume(float volume);
  bool initialized() const;
  void SetInitialized();

 private:
  std::shared_ptr<AdPresenter> PresenterForShow();
  double Random();

  // The thread that delivers the completions and events: Run and the jobs it runs.
  ThreadRole thread_role_{"ad network thread"};
  mutable Mutex mutex_;
  std::vector<std::function<void()>> held_ TOBBLE_GUARDED_BY(mutex_);
  std::map<AdFormat, int> pending_loads_ TOBBLE_GUARDED_BY(mutex_);
  std::map<AdFormat, int> load_requests_ TOBBLE_GUARDED_BY(mutex_);
  int shows_started_ TOBBLE_GUARDED_BY(mutex_) = 0;
  std::set<const FullScreenAd*> showing_ TOBBLE_GUARDED_BY(mutex_);
  std::mt19937 rng_ TOBBLE_GUARDED_BY(mutex_);
  RequestConfiguration request_configuration_ TOBBLE_GUARDED_BY(mutex_);
  float app_volume_ TOBBLE_GUARDED_BY(mutex_) = 1.0f;
  bool initialized_ TOBBLE_GUARDED_BY(mutex_) = false;
  std::shared_ptr<AdPresenter> presenter_ TOBBLE_GUARDED_BY(mutex_);
  // Last: its jobs use the fields above, so it stops before they go. Events still waiting when
  // the network goes are dropped, as a real SDK's are when the app quits.
  WorkerThread worker_{"ad network notification", WorkerThread::AtStop::DropAll, &thread_role_};
};

// Installed before any ad is requested and removed after the last one, from the main thread;
// the network's thread reads it as well.
using ScopedAdNetwork = ScopedCurrent<SimulatedAdNetwork>;

// Closes each ad by itself after its show time: used without a window.
class HeadlessAdPresenter : public AdPresenter {
 public:
  void Present(const std::shared_ptr<FullScreenAd>& ad, const AdUnitBehaviour& behaviour,
               std::function<void(bool completed)> done) override;
};

// The presenter for a window: a full-screen layer in the game window with the ad picture, a
// countdown and a close button. Returns nullptr when the process runs without a window.
std::shared_ptr<AdPresenter> MakeWindowAdPresenter();

double MonotonicSeconds();

}  // namespace tobble::ads
