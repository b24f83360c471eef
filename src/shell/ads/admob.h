#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/routine.h"
#include "services/ads/mobile_ads.h"
#include "shell/foundation/singleton_component.h"

namespace tobble {

// The ads adapter: interstitial and rewarded ads with the ad unit ids of the current release
// target, reported through four hooks that the page bridge points at the web view host.
// The SDK's completions arrive on its own thread; they are moved onto the main thread before
// any hook runs, since the hooks touch the web view and evaluate script in the page.
class AdMob : public SingletonComponent<AdMob> {
 public:
  static constexpr const char* kTypeName = "AdMob";

  using Hook = std::function<void()>;

  std::string adUnitId;
  std::shared_ptr<ads::InterstitialAd> interstitialAd;
  std::shared_ptr<ads::RewardedAd> rewardedAd;
  bool isRewardVideoLoading = false;
  Hook OnAdLoaded;    // an interstitial load ended, whether it succeeded or not
  Hook OnAdClosed;    // an ad closed or failed to show, or no interstitial was ready
  Hook OnAdFailed;    // a rewarded load failed, or no rewarded ad is ready to show yet
  Hook OnAdRewarded;  // the user earned the reward of a rewarded ad
  // The page's scripts for the host's notifications; empty means not set.
  std::string onAdLoadedCallback;
  std::string onAdFailedCallback;
  std::string onAdRewardedCallback;

  void LoadInterstitialAd();
  void ShowInterstitialAd();
  void LoadRewardedAd();
  void ShowRewardedAd();
  // Runs `attempt` at once and then every `interval` seconds until it succeeds; after `limit`
  // failed attempts shows the network dialog with code 601.
  Routine Poling(float interval, int limit, std::function<bool()> attempt);

  static constexpr float kPollInterval = 1.0f;
  static constexpr int kPollLimit = 30;
  static constexpr float kAppVolume = 0.3f;

  void Start() override;
  void OnDestroy() override;

 private:
  // Made on the main thread; callable from any thread. Runs the given function on the main
  // thread with this adapter, or not at all when the adapter is gone by then.
  using MainThreadCall = std::function<void(std::function<void(AdMob&)>)>;
  MainThreadCall ToMainThread();
  static void Fire(const Hook& hook);
  bool TryShowRewarded();
  void AttachInterstitialEvents(const std::shared_ptr<ads::InterstitialAd>& ad);
  void AttachRewardedEvents(const std::shared_ptr<ads::RewardedAd>& ad);
  void OnRewardedAdDone();
};

}  // namespace tobble
