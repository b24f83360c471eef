/*
 * Plays the part of an ad server and its SDK: each load or show reads the unit's behaviour afresh
 * from the settings, draws its outcome at random and reports through jobs posted to one worker
 * thread. RequestLoad settles the outcome at once and delivers it after the load time, or holds it
 * until ReleaseHeldLoads. Show checks and marks the ad, then gives it to a presenter, whose answer
 * becomes the reward and closed events. Counters, random generator and presenter share mutex_,
 * which is released before callbacks run or a presenter presents.
 */
#include "services/ads/simulated_network.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "platform/app_settings.h"
#include "platform/device.h"

namespace tobble::ads {
namespace {

void ReadNumber(const nlohmann::json& object, const char* key, double& out) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  // A missing key or a wrong type leaves `out` as it was, which lets the per-unit pass override
  // only what it names.
  if (it != object.end() && it->is_number()) out = it->get<double>();
}

void ReadBehaviour(const nlohmann::json& o, AdUnitBehaviour& b) {
  ReadNumber(o, "loadSeconds", b.loadSeconds);
  ReadNumber(o, "fillRate", b.fillRate);
  ReadNumber(o, "errorRate", b.errorRate);
  ReadNumber(o, "showSeconds", b.showSeconds);
  ReadNumber(o, "showErrorRate", b.showErrorRate);
  ReadNumber(o, "autoCloseSeconds", b.autoCloseSeconds);
  ReadNumber(o, "expireSeconds", b.expireSeconds);
  ReadNumber(o, "rewardAmount", b.rewardAmount);
  if (o.is_object() && o.contains("hold") && o["hold"].is_boolean()) b.hold = o["hold"].get<bool>();
  if (o.is_object() && o.contains("rewardType") && o["rewardType"].is_string())
    b.rewardType = o["rewardType"].get<std::string>();
}

nlohmann::json AdsSettings() {
  const AppSettings* settings = AppSettings::CurrentOrNull();
  // An empty object leaves the defaults of AdUnitBehaviour standing.
  if (!settings) return nlohmann::json::object();
  auto it = settings->Raw().find("ads");
  return it != settings->Raw().end() && it->is_object() ? *it : nlohmann::json::object();
}

}  // namespace

double MonotonicSeconds() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set, so expiry measures time that
  // really passed.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

AdUnitBehaviour AdUnitBehaviour::For(const nlohmann::json& ads, const std::string& ad_unit_id) {
  AdUnitBehaviour b;
  // Defaults first, then the unit's own keys on top: with showSeconds 10 at the top level and 3
  // under one unit, that unit plays 3 s and a unit without its own value 10 s.
  ReadBehaviour(ads, b);
  if (ads.is_object() && ads.contains("units") && ads["units"].is_object()) {
    const auto& units = ads["units"];
    if (auto it = units.find(ad_unit_id); it != units.end()) ReadBehaviour(*it, b);
  }
  b.loadSeconds = std::max(0.0, b.loadSeconds);
  b.showSeconds = std::max(0.0, b.showSeconds);
  return b;
}

SimulatedAdNetwork& SimulatedAdNetwork::Instance() {
  if (SimulatedAdNetwork* current = tobble::Current<SimulatedAdNetwork>()) return *current;
  // Without one installed (suites that use the SDK alone) one lives as long as the process.
  static SimulatedAdNetwork fallback;
  return fallback;
}

SimulatedAdNetwork::SimulatedAdNetwork() : rng_(std::random_device{}()) {}

SimulatedAdNetwork::~SimulatedAdNetwork() {
  worker_.Stop();
}

void SimulatedAdNetwork::Post(double seconds, std::function<void()> fn) {
  worker_.PostAfter(seconds, std::move(fn));
}

void SimulatedAdNetwork::Drain() {
  worker_.WaitIdle();
}

// Takes mutex_ itself, so callers must not hold it.
double SimulatedAdNetwork::Random() {
  MutexLock lock(mutex_);
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
}

void SimulatedAdNetwork::SetSeed(unsigned seed) {
  MutexLock lock(mutex_);
  rng_.seed(seed);
}

void SimulatedAdNetwork::RequestLoad(
    AdFormat format, const std::string& ad_unit_id,
    std::function<void(std::shared_ptr<FullScreenAd>, std::optional<AdError>)> done) {
  AdUnitBehaviour b = AdUnitBehaviour::For(AdsSettings(), ad_unit_id);
  Device* device = Device::CurrentOrNull();
  bool reachable = device ? device->IsNetworkReachable() : true;
  // An empty id or a lost network fails without a draw. Otherwise the error draw comes first and
  // the fill draw applies to what passes it: errorRate 0.2 and fillRate 0.5 give about 20% errors,
  // 40% no fill and 40% ads. Draws lie in [0, 1), so a rate of 0 never hits and a rate of 1 always
  // does.
  std::optional<AdError> error;
  if (ad_unit_id.empty()) {
    error = AdError{AdError::InvalidRequest, "Invalid request: the ad unit id is empty."};
  } else if (!reachable) {
    error = AdError{AdError::NetworkError, "Network error: the ad server cannot be reached."};
  } else if (Random() < b.errorRate) {
    error = AdError{AdError::InternalError, "Internal error."};
  } else if (Random() >= b.fillRate) {
    error = AdError{AdError::NoFill, "No fill: no ad to show for this request."};
  }
  {
    // Counted at the request, so a held load stays pending until its completion runs.
    MutexLock lock(mutex_);
    ++pending_loads_[format];
    ++load_requests_[format];
  }
  auto complete = [this, format, ad_unit_id, b, error, done = std::move(done)] {
    std::shared_ptr<FullScreenAd> ad;
    if (!error) {
      if (format == AdFormat::Interstitial)
        ad = std::make_shared<InterstitialAd>(ad_unit_id);
      else
        ad = std::make_shared<RewardedAd>(ad_unit_id);
      if (b.expireSeconds > 0) {
        MutexLock lock(ad->mutex_);
        // Expiry counts from the end of the load, not from the request; with expireSeconds 0 the
        // field keeps its 0 and the ad does not expire.
        ad->expires_at_ = MonotonicSeconds() + b.expireSeconds;
      }
    }
    {
      MutexLock lock(mutex_);
      --pending_loads_[format];
    }
    // Called outside the lock, since a callback may request the next load, which takes mutex_
    // again.
    if (done) done(ad, error);
  };
  if (b.hold) {
    MutexLock lock(mutex_);
    held_.push_back(std::move(complete));
    return;
  }
  Post(b.loadSeconds, std::move(complete));
}

void SimulatedAdNetwork::ReleaseHeldLoads() {
  std::vector<std::function<void()>> held;
  {
    MutexLock lock(mutex_);
    // Taken out in one go: a load held after this waits for the next release.
    held.swap(held_);
  }
  for (auto& fn : held) Post(0, std::move(fn));
}

std::shared_ptr<AdPresenter> SimulatedAdNetwork::PresenterForShow() {
  MutexLock lock(mutex_);
  // The first show picks the presenter and later shows keep it, so a window that opens after a
  // headless pick is not used until SetPresenter changes the choice.
  if (!presenter_) presenter_ = MakeWindowAdPresenter();
  if (!presenter_) presenter_ = std::make_shared<HeadlessAdPresenter>();
  return presenter_;
}

void SimulatedAdNetwork::SetPresenter(std::shared_ptr<AdPresenter> presenter) {
  MutexLock lock(mutex_);
  presenter_ = std::move(presenter);
}

void SimulatedAdNetwork::Show(const std::shared_ptr<FullScreenAd>& ad,
                              std::function<void(const Reward&)> on_reward) {
  // The handlers as they are now: the caller sets them before showing.
  auto opened = ad->OnAdFullScreenContentOpened;
  auto closed = ad->OnAdFullScreenContentClosed;
  auto failed = ad->OnAdFullScreenContentFailed;
  auto fail = [this, ad, failed](std::string message) {
    Post(0, [ad, failed, message] {
      if (failed) failed(AdError{AdError::InternalError, message});
    });
  };
  if (!ad->CanShowAd()) {
    fail("The ad has already been shown, has expired or was destroyed.");
    return;
  }
  {
    MutexLock lock(ad->mutex_);
    // Marked before the showErrorRate draw, so an ad that fails to present is used up as well.
    ad->shown_ = true;
  }
  AdUnitBehaviour b = AdUnitBehaviour::For(AdsSettings(), ad->adUnitId());
  if (Random() < b.showErrorRate) {
    fail("The ad failed to present.");
    return;
  }
  {
    MutexLock lock(mutex_);
    ++shows_started_;
    showing_.insert(ad.get());
  }
  // Posted ahead of Present, so opened is queued before anything a quick close posts.
  Post(0, [ad, opened] {
    if (opened) opened();
  });
  Reward reward{b.rewardType, b.rewardAmount};
  PresenterForShow()->Present(ad, b, [this, ad, closed, on_reward, reward](bool completed) {
    {
      MutexLock lock(mutex_);
      // Taken off before closed is posted, so a handler that asks IsShowing() no longer finds this
      // ad. The captured `ad` keeps the address valid until here.
      showing_.erase(ad.get());
    }
    Post(0, [ad, closed, on_reward, reward, completed] {
      // The reward comes before closed; an ad that was not played to its end brings closed alone.
      if (completed && on_reward && ad->format() == AdFormat::Rewarded) on_reward(reward);
      if (closed) closed();
    });
  });
}

int SimulatedAdNetwork::PendingLoads(AdFormat format) const {
  MutexLock lock(mutex_);
  auto it = pending_loads_.find(format);
  return it == pending_loads_.end() ? 0 : it->second;
}

int SimulatedAdNetwork::LoadRequests(AdFormat format) const {
  MutexLock lock(mutex_);
  auto it = load_requests_.find(format);
  return it == load_requests_.end() ? 0 : it->second;
}

int SimulatedAdNetwork::ShowsStarted() const {
  MutexLock lock(mutex_);
  return shows_started_;
}

bool SimulatedAdNetwork::IsShowing() const {
  MutexLock lock(mutex_);
  return !showing_.empty();
}

RequestConfiguration SimulatedAdNetwork::requestConfiguration() const {
  MutexLock lock(mutex_);
  return request_configuration_;
}

void SimulatedAdNetwork::setRequestConfiguration(const RequestConfiguration& c) {
  MutexLock lock(mutex_);
  request_configuration_ = c;
}

float SimulatedAdNetwork::AppVolume() const {
  MutexLock lock(mutex_);
  return app_volume_;
}

void SimulatedAdNetwork::SetAppVolume(float volume) {
  MutexLock lock(mutex_);
  app_volume_ = std::clamp(volume, 0.0f, 1.0f);
}

bool SimulatedAdNetwork::initialized() const {
  MutexLock lock(mutex_);
  return initialized_;
}

void SimulatedAdNetwork::SetInitialized() {
  MutexLock lock(mutex_);
  initialized_ = true;
}

void HeadlessAdPresenter::Present(const std::shared_ptr<FullScreenAd>&,
                                  const AdUnitBehaviour& behaviour,
                                  std::function<void(bool completed)> done) {
  // Nobody can close this ad early, so it reports completed, on the network's thread.
  SimulatedAdNetwork::Instance().Post(behaviour.showSeconds,
                                      [done = std::move(done)] { done(true); });
}

}  // namespace tobble::ads
