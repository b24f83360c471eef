#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/threading/mutex.h"
#include "base/threading/thread_annotations.h"

namespace tobble::ads {

// The ads SDK as its callers see it: request configuration, initialisation, app volume, and
// interstitial and rewarded ads that load and show asynchronously. Like a real mobile SDK, every
// completion and full-screen event arrives on the SDK's own thread, never on the caller's; the
// caller moves them where it needs them.

struct RequestConfiguration {
  // Ads for a child audience: no personalised ads, no tracking.
  std::optional<bool> tagForChildDirectedTreatment;
};

struct AdRequest {};  // the default request; keywords and extras are not simulated

struct AdError {
  enum Code { InternalError = 0, InvalidRequest = 1, NetworkError = 2, NoFill = 3 };
  int code = InternalError;
  std::string message;
  std::string ToString() const;
};

struct Reward {
  std::string type;
  double amount = 0;
};

struct InitializationStatus {
  bool ready = false;
};

class MobileAds {
 public:
  static void SetRequestConfiguration(const RequestConfiguration& configuration);
  static RequestConfiguration GetRequestConfiguration();
  // Initialises the SDK; `done` runs on the SDK's thread.
  static void Initialize(std::function<void(const InitializationStatus&)> done);
  // Loudness of ads relative to the device volume, 0 to 1.
  static void SetApplicationVolume(float volume);
  static float GetApplicationVolume();
};

enum class AdFormat { Interstitial, Rewarded };

// What both ad kinds share: the full-screen events and the state of one loaded ad.
class FullScreenAd : public std::enable_shared_from_this<FullScreenAd> {
 public:
  virtual ~FullScreenAd() = default;
  FullScreenAd(const FullScreenAd&) = delete;
  FullScreenAd& operator=(const FullScreenAd&) = delete;

  // Full-screen events; each runs on the SDK's thread. Set them before Show().
  std::function<void()> OnAdFullScreenContentOpened;
  std::function<void()> OnAdFullScreenContentClosed;
  std::function<void(const AdError&)> OnAdFullScreenContentFailed;

  const std::string& adUnitId() const { return ad_unit_id_; }
  AdFormat format() const { return format_; }
  // False once the ad has been shown, destroyed or has expired.
  bool CanShowAd() const;
  // Releases the ad: it can no longer be shown. One already on screen plays to its end and still
  // reports its events, so whoever hid the page for it hears when to bring it back.
  void Destroy();
  bool destroyed() const;

 protected:
  FullScreenAd(std::string ad_unit_id, AdFormat format);
  void ShowWith(std::function<void(const Reward&)> on_reward);

 private:
  friend class SimulatedAdNetwork;
  std::string ad_unit_id_;
  AdFormat format_;
  mutable Mutex mutex_;
  bool shown_ TOBBLE_GUARDED_BY(mutex_) = false;
  bool destroyed_ TOBBLE_GUARDED_BY(mutex_) = false;
  double expires_at_ TOBBLE_GUARDED_BY(mutex_) = 0;  // monotonic seconds; 0 = never
};

class InterstitialAd : public FullScreenAd {
 public:
  using LoadCallback = std::function<void(std::shared_ptr<InterstitialAd>, std::optional<AdError>)>;
  // Loads an ad for `ad_unit_id`; `done` runs on the SDK's thread with an ad or an error.
  static void Load(const std::string& ad_unit_id, const AdRequest& request, LoadCallback done);
  // Must be called on the main thread.
  void Show();

  explicit InterstitialAd(std::string ad_unit_id)
      : FullScreenAd(std::move(ad_unit_id), AdFormat::Interstitial) {}
};

class RewardedAd : public FullScreenAd {
 public:
  using LoadCallback = std::function<void(std::shared_ptr<RewardedAd>, std::optional<AdError>)>;
  static void Load(const std::string& ad_unit_id, const AdRequest& request, LoadCallback done);
  // Must be called on the main thread; `on_reward` runs on the SDK's thread once the user has
  // watched to the end.
  void Show(std::function<void(const Reward&)> on_reward);

  explicit RewardedAd(std::string ad_unit_id)
      : FullScreenAd(std::move(ad_unit_id), AdFormat::Rewarded) {}
};

}  // namespace tobble::ads
