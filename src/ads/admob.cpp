#include "ads/admob.h"

#include <glib.h>

#include <deque>
#include <mutex>

#include "dialogs/dialog_manager.h"
#include "engine/log.h"
#include "foundation/session.h"

namespace tobble {

namespace {

// Notifications waiting for the main thread. The SDK's thread queues them under the lock and
// wakes the main context with an idle source; the main thread takes them under the same lock, so
// nothing crosses threads outside it.
class MainThreadCalls {
 public:
  static MainThreadCalls& Instance() {
    static MainThreadCalls calls;
    return calls;
  }
  // The main thread's context, taken the first time the adapter starts on it.
  void Bind() {
    std::lock_guard lock(mutex_);
    if (!context_) context_ = g_main_context_ref_thread_default();
  }
  void Post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (!context_) context_ = g_main_context_ref(g_main_context_default());
    calls_.push_back(std::move(call));
    if (scheduled_) return;
    scheduled_ = true;
    // An idle source, never g_main_context_invoke: that would run the call right here, on the
    // SDK's thread, whenever the main context happens to be free.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainThreadCalls::Run, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

 private:
  static gboolean Run(gpointer self) {
    auto* q = static_cast<MainThreadCalls*>(self);
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard lock(q->mutex_);
      calls.swap(q->calls_);
      q->scheduled_ = false;
    }
    for (auto& call : calls) {
      try {
        call();
      } catch (const std::exception& e) {
        Log::Info(std::string("AdMob: ") + e.what());
      }
    }
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
  bool scheduled_ = false;
  GMainContext* context_ = nullptr;  // kept for the life of the process
};

}  // namespace

void AdMob::Start() {
  MainThreadCalls::Instance().Bind();
  ads::RequestConfiguration configuration;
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
  MainThreadCalls::Instance().Bind();
  ComponentRef<AdMob> self(this);
  return [self](std::function<void(AdMob&)> fn) {
    MainThreadCalls::Instance().Post([self, fn = std::move(fn)] {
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
          Fire(self.OnAdLoaded);
        });
      });
}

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
  Fire(OnAdClosed);
}

void AdMob::LoadRewardedAd() {
  adUnitId = Session::Current().ForTarget(&TargetTables::RewardedVideoAdUnitIDAndroid);
  if (rewardedAd) {
    rewardedAd->Destroy();
    rewardedAd.reset();
  }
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
  LoadRewardedAd();
  Fire(OnAdClosed);
}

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
    co_await WaitSeconds{interval};
    ++count;
  }
  if (!succeeded) DialogManager::Instance().show(DialogType::Network, kNotReadyErrorCode);
}

}  // namespace tobble
