/*
 * Loads and shows interstitial and rewarded ads through the mobile ads SDK and reports the results
 * through hooks. Load completions and ad events go through ToMainThread, so the adapter's fields
 * and hooks are touched on the main thread. An interstitial is shown only if it is already loaded,
 * whereas a rewarded ad is polled for, and polling can start a load itself. When a rewarded ad
 * ends, the next one is requested at once.
 */
#include "shell/ads/admob.h"

#include "base/log.h"
#include "base/threading/main_thread.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/error_code.h"
#include "shell/foundation/session.h"

namespace tobble {

void AdMob::Start() {
  ads::RequestConfiguration configuration;
  // Set before Initialize, so the tag is in place before the first ad request.
  configuration.tagForChildDirectedTreatment = true;
  ads::MobileAds::SetRequestConfiguration(configuration);
  ads::MobileAds::Initialize([](const ads::InitializationStatus&) {});
  ads::MobileAds::SetApplicationVolume(kAppVolume);
}

void AdMob::OnDestroy() {
  // A loaded ad belongs to this adapter; its late events find the adapter gone and are dropped.
  if (interstitialAd) interstitialAd->Destroy();
  if (rewardedAd) rewardedAd->Destroy();
}

AdMob::MainThreadCall AdMob::ToMainThread() {
  // The closures hold this reference instead of a bare pointer, because an SDK callback can
  // outlive the adapter; get() is checked on the main thread just before use.
  ComponentRef<AdMob> self(this);
  return [self](std::function<void(AdMob&)> fn) {
    MainThread::Post([self, fn = std::move(fn)] {
      if (AdMob* ads = self.get()) fn(*ads);
    });
  };
}

void AdMob::Fire(const Hook& hook) {
  if (hook) hook();
}

void AdMob::LoadInterstitialAd() {
  adUnitId = Session::Current().ForTarget(&TargetTables::InterstitialAdUnitIDAndroid);
  if (interstitialAd) {
    // The old ad goes before the new one is requested, so until the load completes
    // ShowInterstitialAd finds nothing and fires OnAdClosed.
    interstitialAd->Destroy();
    interstitialAd.reset();
  }
  auto post = ToMainThread();
  ads::InterstitialAd::Load(
      adUnitId, ads::AdRequest{},
      [post](std::shared_ptr<ads::InterstitialAd> ad, std::optional<ads::AdError> error) {
        post([ad, error](AdMob& self) {
          if (ad && !error) {
            self.interstitialAd = ad;
            self.AttachInterstitialEvents(ad);
          } else {
            Log::Info("Interstitial ad failed to load: " +
                      (error ? error->ToString() : std::string("no ad")));
          }
          // Outside the branch on purpose of the hook's contract: a failed load also ends the wait
          // of whoever listens.
          Fire(self.OnAdLoaded);
        });
      });
}

// The handlers capture post and not the ad, so the ad does not hold a reference to itself. A
// failure to show is reported as a close, which lets a listener resume in either case.
void AdMob::AttachInterstitialEvents(const std::shared_ptr<ads::InterstitialAd>& ad) {
  auto post = ToMainThread();
  ad->OnAdFullScreenContentOpened = [] {};
  ad->OnAdFullScreenContentClosed = [post] { post([](AdMob& self) { Fire(self.OnAdClosed); }); };
  ad->OnAdFullScreenContentFailed = [post](const ads::AdError&) {
    post([](AdMob& self) { Fire(self.OnAdClosed); });
  };
}

void AdMob::ShowInterstitialAd() {
  if (interstitialAd && interstitialAd->CanShowAd()) {
    interstitialAd->Show();
    return;
  }
  // With no ad to show, the hook fires at once, before this method returns.
  Fire(OnAdClosed);
}

void AdMob::LoadRewardedAd() {
  adUnitId = Session::Current().ForTarget(&TargetTables::RewardedVideoAdUnitIDAndroid);
  if (rewardedAd) {
    rewardedAd->Destroy();
    rewardedAd.reset();
  }
  // Set before the request, so a polling attempt made meanwhile does not start a second load.
  isRewardVideoLoading = true;
  auto post = ToMainThread();
  ads::RewardedAd::Load(
      adUnitId, ads::AdRequest{},
      [post](std::shared_ptr<ads::RewardedAd> ad, std::optional<ads::AdError> error) {
        post([ad, error](AdMob& self) {
          if (!ad || error) {
            Log::Info("Rewarded ad failed to load: " +
                      (error ? error->ToString() : std::string("no ad")));
            Fire(self.OnAdFailed);
            return;
          }
          self.isRewardVideoLoading = false;
          self.rewardedAd = ad;
          self.AttachRewardedEvents(ad);
        });
      });
}

void AdMob::AttachRewardedEvents(const std::shared_ptr<ads::RewardedAd>& ad) {
  auto post = ToMainThread();
  ad->OnAdFullScreenContentOpened = [] {};
  ad->OnAdFullScreenContentClosed = [post] { post([](AdMob& self) { self.OnRewardedAdDone(); }); };
  ad->OnAdFullScreenContentFailed = [post](const ads::AdError&) {
    post([](AdMob& self) { self.OnRewardedAdDone(); });
  };
}

// The next rewarded ad starts loading before the page gets its view back.
void AdMob::OnRewardedAdDone() {
  // This also destroys the ad just shown and marks a load as under way, so a show request made
  // from inside the OnAdClosed hook finds that state already in place.
  LoadRewardedAd();
  Fire(OnAdClosed);
}

// One polling attempt. It returns true once Show has been called, which does not mean the reward
// was earned: that arrives later through OnAdRewarded. Without a ready ad it returns false, after
// firing OnAdFailed if a load is marked as under way, or else starting one.
bool AdMob::TryShowRewarded() {
  if (rewardedAd && rewardedAd->CanShowAd()) {
    auto post = ToMainThread();
    rewardedAd->Show(
        [post](const ads::Reward&) { post([](AdMob& self) { Fire(self.OnAdRewarded); }); });
    return true;
  }
  if (isRewardVideoLoading)
    Fire(OnAdFailed);
  else
    LoadRewardedAd();
  return false;
}

void AdMob::ShowRewardedAd() {
  StartRoutine(Poling(kPollInterval, kPollLimit, [this] { return TryShowRewarded(); }));
}

Routine AdMob::Poling(float interval, int limit, std::function<bool()> attempt) {
  int count = 0;
  bool succeeded = false;
  while (count < limit) {
    succeeded = attempt();
    if (succeeded) co_return;
    // The wait follows the last failed attempt too. With interval 1 and limit 30 the attempts fall
    // at about 0, 1, up to 29 seconds, and the dialog comes at about 30.
    co_await WaitSeconds{interval};
    ++count;
  }
  if (!succeeded)
    DialogManager::Instance().show(
        DialogType::Network, ErrorCode::RewardedAdNotReady, "",
        "no rewarded ad ready after " + std::to_string(limit) + " attempts");
}

}  // namespace tobble
