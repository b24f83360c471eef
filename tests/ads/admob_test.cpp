/*
 * Drives the AdMob adapter against a simulated ad network and checks what the page and its view
 * would notice. Boot starts an engine with the ads scene, and RecordingHost issues the page's
 * commands and records each notification as visibility changes or evaluated scripts. Two clocks
 * matter: Await pumps the main context so that loads and shows can finish while engine time stands
 * still, whereas Advance and TickUntilDialog run frames, which drive the once-a-second reward
 * polling. The network is a single shared instance, so its show and load counts are compared with
 * values taken earlier in the same test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ads/admob.h"
#include "ads/register.h"
#include "ads_scene.h"
#include "dialogs/dialog_manager.h"
#include "dialogs/register.h"
#include "engine/ads/simulated_network.h"
#include "engine/app_settings.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "foundation/register.h"
#include "support/pump.h"

namespace tobble::testing {
namespace {

using ads::AdFormat;
using ads::SimulatedAdNetwork;
using nlohmann::json;

// Stands in for the web view host: performs the page's four ad commands the way the bridge
// does, and records what its notifications do to the web view and the page.
class RecordingHost {
 public:
  struct Call {
    std::string what;  // "visible", "hidden" or "eval:<script>"
    double time;       // engine time when it happened
  };

  RecordingHost(Engine& engine, AdMob& ads) : engine_(engine), ads_(ads) {}

  void InitialAds(const std::string& callback) {
    // The load starts before the hook is set, which relies on the result arriving after this
    // command returns.
    ads_.LoadInterstitialAd();
    ads_.onAdLoadedCallback = callback;
    ads_.OnAdLoaded = [this] { OnAdLoadedAdMob(); };
  }
  void DisplayAds() {
    SetVisible(false);
    // Hooked before the show: with nothing loaded, the close notification arrives inside
    // ShowInterstitialAd.
    ads_.OnAdClosed = [this] { OnAdClosedAdMob(); };
    ads_.ShowInterstitialAd();
  }
  // The failure hook as "LoadAds" leaves it, without starting a load.
  void HookFailed(const std::string& unloaded) {
    ads_.onAdFailedCallback = unloaded;
    ads_.OnAdFailed = [this] { OnAdFailedAdMob(); };
  }
  void LoadAds(const std::string& unloaded) {
    HookFailed(unloaded);
    ads_.LoadRewardedAd();
  }
  // Relies on a failure hook set earlier by LoadAds or HookFailed, since a failed attempt reports
  // through OnAdFailed.
  void RewardAds(const std::string& callback) {
    SetVisible(false);
    ads_.onAdRewardedCallback = callback;
    ads_.OnAdRewarded = [this] { OnAdRewardedAdMob(); };
    ads_.OnAdClosed = [this] { OnAdClosedAdMob(); };
    ads_.ShowRewardedAd();
  }

  std::vector<std::string> Whats() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.what);
    return out;
  }
  int Count(const std::string& what) const {
    int n = 0;
    for (const auto& c : calls) n += c.what == what;
    return n;
  }
  std::vector<double> TimesOf(const std::string& what) const {
    std::vector<double> out;
    for (const auto& c : calls)
      if (c.what == what) out.push_back(c.time);
    return out;
  }

  std::vector<Call> calls;
  std::vector<std::thread::id> threads;
  // Runs before the close is recorded, letting a test look at the adapter at that moment.
  std::function<void()> onClosedProbe;

 private:
  void SetVisible(bool visible) { Record(visible ? "visible" : "hidden"); }
  void Eval(const std::string& script) {
    // An empty script leaves no entry, matching WebViewManager, which does not evaluate one.
    if (!script.empty()) Record("eval:" + script);
  }
  void Record(const std::string& what) { calls.push_back({what, engine_.time().time}); }

  void OnAdLoadedAdMob() {
    threads.push_back(std::this_thread::get_id());
    Eval(ads_.onAdLoadedCallback);
  }
  void OnAdClosedAdMob() {
    threads.push_back(std::this_thread::get_id());
    if (onClosedProbe) onClosedProbe();
    // One close adds two "visible" entries and one "hidden", so tests wait for a count of 2 per
    // close.
    SetVisible(true);
    SetVisible(false);
    SetVisible(true);
  }
  void OnAdFailedAdMob() {
    threads.push_back(std::this_thread::get_id());
    // One failure adds a single "visible", followed by the script.
    SetVisible(true);
    Eval(ads_.onAdFailedCallback);
  }
  void OnAdRewardedAdMob() {
    threads.push_back(std::this_thread::get_id());
    Eval(ads_.onAdRewardedCallback);
  }

  Engine& engine_;
  AdMob& ads_;
};

ComponentRegistry AdsRegistry() {
  ComponentRegistry registry;
  RegisterFoundationComponents(registry);
  RegisterDialogComponents(registry);
  RegisterAdsComponents(registry);
  return registry;
}

// Fast ads: loads complete at once, a shown ad closes by itself right away.
json FastAds() {
  // Entries under units set the behaviour of one ad unit by its id, such as rewarded-develop.
  return {{"loadSeconds", 0.0}, {"showSeconds", 0.0}, {"units", json::object()}};
}

class AdMobTest : public ::testing::Test {
 protected:
  // Settings come first so that they are in force when the adapter starts, and the host comes last
  // because it refers to both engine and adapter.
  void Boot(json ads = FastAds(), const std::string& target = "develop") {
    settings_.emplace(AppSettings(json{{"ads", std::move(ads)}}));
    engine_.emplace(AdsRegistry());
    engine_->LoadSceneJson(AdsScene(target), "ads scene");
    engine_->Tick(0.0);  // Start: the adapter sets its SDK up
    ads_ = &AdMob::Instance();
    host_.emplace(*engine_, *ads_);
  }
  void TearDown() override {
    // Held and running loads are finished and their notifications pumped while the host still
    // exists, because the hooks point into it; the host then goes before the engine it refers to.
    SimulatedAdNetwork::Instance().ReleaseHeldLoads();
    SimulatedAdNetwork::Instance().Drain();
    PumpUntil([] { return false; }, 0.02);  // let late notifications find the adapter gone
    host_.reset();
    if (engine_) engine_->Quit();
  }
  // Pumps the main context, without frames, until `done`.
  bool Await(const std::function<bool()>& done) { return PumpUntil(done, 10.0); }
  // Ticks `dt` frames until `seconds` of engine time have passed.
  void Advance(double seconds, double dt = 0.25) {
    // The small margin absorbs rounding: ten steps of 0.1 add up to just under 1 and would
    // otherwise cause an eleventh tick. With the default step, Advance(1.0) is four ticks.
    for (double t = 0; t < seconds - 1e-9; t += dt) engine_->Tick(dt);
  }
  // Ticks frames until the dialog shows, returning the engine time at which it did.
  std::optional<double> TickUntilDialog(double max_seconds, double dt = 0.25) {
    for (double t = 0; t < max_seconds; t += dt) {
      engine_->Tick(dt);
      if (DialogManager::Instance().IsShown()) return engine_->time().time;
    }
    return std::nullopt;
  }
  void SetUnit(const std::string& unit, json behaviour) {
    settings_->get().Mutable()["ads"]["units"][unit] = std::move(behaviour);
  }
  SimulatedAdNetwork& network() { return SimulatedAdNetwork::Instance(); }

  // Members are destroyed in reverse order, so the engine goes before the settings, device and
  // session it was started with.
  SessionScope session_;
  ScriptedDevice device_;
  ScopedDevice scoped_device_{device_};
  std::optional<ScopedAppSettings> settings_;
  std::optional<Engine> engine_;
  // Points at the scene's component, so it must not be used once the adapter is destroyed.
  AdMob* ads_ = nullptr;
  std::optional<RecordingHost> host_;
};

TEST_F(AdMobTest, SetUpTagsRequestsForChildrenAndLowersTheVolume) {
  Boot();
  auto configuration = ads::MobileAds::GetRequestConfiguration();
  ASSERT_TRUE(configuration.tagForChildDirectedTreatment.has_value());
  EXPECT_TRUE(*configuration.tagForChildDirectedTreatment);
  EXPECT_FLOAT_EQ(ads::MobileAds::GetApplicationVolume(), 0.3f);
  network().Drain();
  EXPECT_TRUE(network().initialized());
}

TEST_F(AdMobTest, LoadsUseTheAdUnitOfTheCurrentTarget) {
  Boot();
  for (auto target : {ReleaseTarget::develop, ReleaseTarget::stage, ReleaseTarget::release,
                      ReleaseTarget::devcont}) {
    // The target changes after Boot, so the id has to be looked up at each load; for stage it
    // becomes interstitial-stage.
    session_.session().SetTarget(target);
    ads_->LoadInterstitialAd();
    EXPECT_EQ(ads_->adUnitId, "interstitial-" + ToName(target));
    ads_->LoadRewardedAd();
    EXPECT_EQ(ads_->adUnitId, "rewarded-" + ToName(target));
  }
}

TEST_F(AdMobTest, DisplayAdsWithNothingLoadedShowsTheViewAgainAtOnce) {
  Boot();
  int shows = network().ShowsStarted();
  host_->DisplayAds();
  // The first "hidden" is the command's own; the other three come from the close, already recorded
  // when the command returns.
  EXPECT_EQ(host_->Whats(), (std::vector<std::string>{"hidden", "visible", "hidden", "visible"}));
  EXPECT_EQ(network().ShowsStarted(), shows);
}

TEST_F(AdMobTest, InitialAdsOfflineStillEvaluatesItsCallbackOnceTheLoadFailed) {
  device_.reachable = false;
  Boot();
  host_->InitialAds("onLoaded()");
  EXPECT_TRUE(host_->calls.empty()) << "the load ends later, not within the command";
  // For an interstitial, a failed load also fires OnAdLoaded, so the page's callback runs although
  // no ad exists.
  ASSERT_TRUE(Await([&] { return host_->Count("eval:onLoaded()") == 1; }));
  EXPECT_EQ(ads_->interstitialAd, nullptr);
  // Displaying it then is an immediate close.
  host_->calls.clear();
  host_->DisplayAds();
  EXPECT_EQ(host_->Whats(), (std::vector<std::string>{"hidden", "visible", "hidden", "visible"}));
}

TEST_F(AdMobTest, InterstitialShowsOnceAndIsNotReloadedOnItsOwn) {
  Boot();
  host_->InitialAds("onLoaded()");
  ASSERT_TRUE(Await([&] { return host_->Count("eval:onLoaded()") == 1; }));
  ASSERT_NE(ads_->interstitialAd, nullptr);
  int shows = network().ShowsStarted();
  int loads = network().LoadRequests(AdFormat::Interstitial);

  host_->calls.clear();
  host_->DisplayAds();
  EXPECT_EQ(network().ShowsStarted(), shows + 1);
  EXPECT_EQ(host_->Whats(), std::vector<std::string>{"hidden"})
      << "the view stays hidden while on screen";
  ASSERT_TRUE(Await([&] { return host_->Count("visible") == 2; }));
  EXPECT_EQ(host_->Whats(), (std::vector<std::string>{"hidden", "visible", "hidden", "visible"}));
  EXPECT_EQ(network().LoadRequests(AdFormat::Interstitial), loads);

  host_->calls.clear();
  host_->DisplayAds();  // the shown ad cannot be shown again
  EXPECT_EQ(host_->Whats(), (std::vector<std::string>{"hidden", "visible", "hidden", "visible"}));
  EXPECT_EQ(network().ShowsStarted(), shows + 1);
}

TEST_F(AdMobTest, RewardAdsAfterAFailedLoadReportsThirtyTimesThenDialog601) {
  json ads = FastAds();
  // With a fill rate of 0 the load fails.
  ads["units"]["rewarded-develop"] = {{"fillRate", 0.0}};
  Boot(ads);
  host_->LoadAds("unloaded()");
  ASSERT_TRUE(Await([&] { return host_->Count("eval:unloaded()") == 1; }));
  // The flag left set makes the attempts below count as still loading, so they start no new load.
  EXPECT_TRUE(ads_->isRewardVideoLoading) << "a failed load leaves the flag set";
  int loads = network().LoadRequests(AdFormat::Rewarded);

  host_->calls.clear();
  double start = engine_->time().time;
  host_->RewardAds("rewarded()");
  EXPECT_EQ(host_->Count("eval:unloaded()"), 1) << "the first attempt runs within the command";

  // Attempts at start, start + 1 and so on up to start + 29 make 30 reports; the dialog follows at
  // start + 30, inside the 40 seconds allowed. Steps of 0.25 are exact in binary, so the times
  // fall on whole seconds from the start without drift.
  auto dialog_time = TickUntilDialog(40.0);
  ASSERT_TRUE(dialog_time.has_value());
  auto times = host_->TimesOf("eval:unloaded()");
  ASSERT_EQ(times.size(), 30u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_DOUBLE_EQ(times[i], start + i) << i;
  EXPECT_DOUBLE_EQ(*dialog_time, times.back() + 1.0);
  EXPECT_EQ(DialogManager::Instance().shownType(), DialogType::Network);
  EXPECT_EQ(DialogManager::Instance().shownCode(), 601);
  EXPECT_EQ(host_->Count("visible"), 30) << "each failure shows the view again";
  EXPECT_EQ(network().LoadRequests(AdFormat::Rewarded), loads) << "attempts must not reload";

  Advance(5.0);
  EXPECT_EQ(host_->Count("eval:unloaded()"), 30) << "polling ends with the dialog";
  EXPECT_EQ(host_->Count("eval:rewarded()"), 0);
}

TEST_F(AdMobTest, AdReadyDuringPollingIsShownAtTheNextAttemptAndTheNextLoadStartsBeforeTheView) {
  json ads = FastAds();
  // A held load stays pending until ReleaseHeldLoads, so the test decides when the ad becomes
  // ready.
  ads["units"]["rewarded-develop"] = {{"hold", true}};
  Boot(ads);
  // Hooks failures without loading, so the first attempt is what starts the load.
  host_->HookFailed("unloaded()");
  int loads = network().LoadRequests(AdFormat::Rewarded);
  int shows = network().ShowsStarted();

  host_->RewardAds("rewarded()");
  EXPECT_EQ(network().LoadRequests(AdFormat::Rewarded), loads + 1) << "nothing loaded: load";
  EXPECT_TRUE(ads_->isRewardVideoLoading);
  EXPECT_EQ(host_->Count("eval:unloaded()"), 0);

  Advance(1.0);  // second attempt: still loading
  EXPECT_EQ(host_->Count("eval:unloaded()"), 1);

  network().ReleaseHeldLoads();
  ASSERT_TRUE(Await([&] { return ads_->rewardedAd != nullptr; }));
  EXPECT_FALSE(ads_->isRewardVideoLoading);

  bool loading_at_close = false;
  int pending_at_close = -1;
  // Sampled at the close, before the view returns, when the follow-up load must already be
  // pending.
  host_->onClosedProbe = [&] {
    loading_at_close = ads_->isRewardVideoLoading;
    pending_at_close = network().PendingLoads(AdFormat::Rewarded);
  };
  Advance(1.0);  // third attempt: shown
  EXPECT_EQ(network().ShowsStarted(), shows + 1);
  // One "visible" comes from the failed second attempt and two from the close.
  ASSERT_TRUE(Await([&] { return host_->Count("visible") >= 3; }));
  EXPECT_EQ(host_->Count("eval:unloaded()"), 1);
  EXPECT_TRUE(loading_at_close);
  EXPECT_EQ(pending_at_close, 1) << "the next rewarded load starts before the view comes back";
  EXPECT_EQ(network().LoadRequests(AdFormat::Rewarded), loads + 2);
  auto whats = host_->Whats();
  // The last four entries are the reward followed by one close, so the reward must arrive first.
  std::vector<std::string> tail(whats.end() - 4, whats.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"eval:rewarded()", "visible", "hidden", "visible"}));

  // Longer than the 30 seconds after which polling that had not stopped would show the dialog.
  Advance(35.0);
  EXPECT_EQ(host_->Count("eval:unloaded()"), 1) << "polling stopped once the ad was shown";
  EXPECT_FALSE(DialogManager::Instance().IsShown());
}

TEST_F(AdMobTest, RewardedAdThatFailsToShowReloadsAndShowsTheViewWithoutReward) {
  json ads = FastAds();
  // Each show of this unit fails, which must end as a close without a reward and with one new
  // load.
  ads["units"]["rewarded-develop"] = {{"showErrorRate", 1.0}};
  Boot(ads);
  host_->LoadAds("unloaded()");
  ASSERT_TRUE(Await([&] { return ads_->rewardedAd != nullptr; }));
  int loads = network().LoadRequests(AdFormat::Rewarded);
  host_->calls.clear();
  host_->RewardAds("rewarded()");
  ASSERT_TRUE(Await([&] { return host_->Count("visible") == 2; }));
  EXPECT_EQ(host_->Count("eval:rewarded()"), 0);
  EXPECT_EQ(network().LoadRequests(AdFormat::Rewarded), loads + 1);
}

// The page asks for the next rewarded ad while the current one is still on screen (its reward
// handler does): the ad that is playing still closes and the page gets its view back.
TEST_F(AdMobTest, NewRewardedLoadWhileAnAdPlaysStillClosesIt) {
  json ads = FastAds();
  ads["units"]["rewarded-develop"] = {{"showSeconds", 0.3}};
  Boot(ads);
  host_->LoadAds("unloaded()");
  ASSERT_TRUE(Await([&] { return ads_->rewardedAd != nullptr; }));
  host_->calls.clear();
  host_->RewardAds("rewarded()");
  ASSERT_TRUE(network().IsShowing());
  // This is only a load, not a show, so the reward and close awaited below belong to the ad
  // already playing.
  host_->LoadAds("unloaded()");
  ASSERT_TRUE(Await([&] { return host_->Count("visible") == 2; }));
  EXPECT_EQ(host_->Count("eval:rewarded()"), 1);
}

TEST_F(AdMobTest, NotificationsRunOnTheMainThread) {
  Boot();
  host_->InitialAds("onLoaded()");
  host_->LoadAds("unloaded()");
  ASSERT_TRUE(Await([&] { return ads_->interstitialAd && ads_->rewardedAd; }));
  host_->DisplayAds();
  ASSERT_TRUE(Await([&] { return host_->Count("visible") == 2; }));
  host_->RewardAds("rewarded()");
  // Four "visible" entries are the two closes, one per ad.
  ASSERT_TRUE(
      Await([&] { return host_->Count("eval:rewarded()") == 1 && host_->Count("visible") == 4; }));
  // The four are interstitial loaded, interstitial closed, reward granted and rewarded ad closed.
  ASSERT_GE(host_->threads.size(), 4u);
  for (auto id : host_->threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(AdMobTest, LateCompletionAfterTheAdapterIsGoneIsDropped) {
  json ads = FastAds();
  // The held load is set to fail, so OnAdFailed would fire if the adapter were still there.
  ads["units"]["rewarded-develop"] = {{"hold", true}, {"fillRate", 0.0}};
  Boot(ads);
  bool fired = false;
  ads_->OnAdFailed = [&] { fired = true; };
  ads_->LoadRewardedAd();
  engine_->Destroy(ads_->gameObject());
  engine_->Tick(0.0);
  network().ReleaseHeldLoads();
  network().Drain();
  // Gives a stray notification time to arrive; without the wait the check could pass too early.
  PumpUntil([] { return false; }, 0.05);
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace tobble::testing
