/*
 * Turns SDK-style calls into calls on the one SimulatedAdNetwork, which holds the configuration,
 * volume and timing, while each ad keeps its own shown, destroyed and expiry state. A Load asks
 * the network for an ad and hands the typed result to its callback; a Show passes the ad back to
 * the network, which reports through the ad's own handlers.
 */
#include "services/ads/mobile_ads.h"

#include "services/ads/simulated_network.h"

namespace tobble::ads {

std::string AdError::ToString() const {
  return "Code: " + std::to_string(code) + ", Message: " + message;
}

void MobileAds::SetRequestConfiguration(const RequestConfiguration& configuration) {
  SimulatedAdNetwork::Instance().setRequestConfiguration(configuration);
}

RequestConfiguration MobileAds::GetRequestConfiguration() {
  return SimulatedAdNetwork::Instance().requestConfiguration();
}

void MobileAds::Initialize(std::function<void(const InitializationStatus&)> done) {
  auto& network = SimulatedAdNetwork::Instance();
  network.Post(0, [&network, done = std::move(done)] {
    // Set before the callback, so initialized() is already true when `done` runs.
    network.SetInitialized();
    if (done) done(InitializationStatus{true});
  });
}

void MobileAds::SetApplicationVolume(float volume) {
  SimulatedAdNetwork::Instance().SetAppVolume(volume);
}

float MobileAds::GetApplicationVolume() {
  return SimulatedAdNetwork::Instance().AppVolume();
}

FullScreenAd::FullScreenAd(std::string ad_unit_id, AdFormat format)
    : ad_unit_id_(std::move(ad_unit_id)), format_(format) {}

bool FullScreenAd::CanShowAd() const {
  MutexLock lock(mutex_);
  if (shown_ || destroyed_) return false;
  // An ad loaded at 100 s with expireSeconds 3600 can be shown until just before 3700 s.
  return expires_at_ == 0 || MonotonicSeconds() < expires_at_;
}

void FullScreenAd::Destroy() {
  MutexLock lock(mutex_);
  destroyed_ = true;
}

bool FullScreenAd::destroyed() const {
  MutexLock lock(mutex_);
  return destroyed_;
}

void FullScreenAd::ShowWith(std::function<void(const Reward&)> on_reward) {
  // shared_from_this needs an ad held by a shared_ptr, as RequestLoad makes it; the network keeps
  // that reference while the ad plays.
  SimulatedAdNetwork::Instance().Show(shared_from_this(), std::move(on_reward));
}

void InterstitialAd::Load(const std::string& ad_unit_id, const AdRequest&, LoadCallback done) {
  SimulatedAdNetwork::Instance().RequestLoad(
      AdFormat::Interstitial, ad_unit_id,
      [done = std::move(done)](std::shared_ptr<FullScreenAd> ad, std::optional<AdError> error) {
        // The cast holds because RequestLoad makes an InterstitialAd for this format; on an error
        // the ad is null and stays null.
        if (done) done(std::static_pointer_cast<InterstitialAd>(ad), std::move(error));
      });
}

void InterstitialAd::Show() {
  ShowWith(nullptr);
}

void RewardedAd::Load(const std::string& ad_unit_id, const AdRequest&, LoadCallback done) {
  SimulatedAdNetwork::Instance().RequestLoad(
      AdFormat::Rewarded, ad_unit_id,
      [done = std::move(done)](std::shared_ptr<FullScreenAd> ad, std::optional<AdError> error) {
        if (done) done(std::static_pointer_cast<RewardedAd>(ad), std::move(error));
      });
}

void RewardedAd::Show(std::function<void(const Reward&)> on_reward) {
  ShowWith(std::move(on_reward));
}

}  // namespace tobble::ads
