#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "services/ads/simulated_network.h"
#include "shell/ads/admob.h"
#include "shell/dialogs/dialog_manager.h"
#include "support/pump.h"

namespace tobble::testing {
namespace {

using ads::AdFormat;
using ads::SimulatedAdNetwork;
using nlohmann::json;

// Fast ads: loads complete at once, a shown ad closes by itself right away.
json FastAds() {
  return {{"loadSeconds", 0.0}, {"showSeconds", 0.0}, {"units", json::object()}};
}

const json kPrimary = {{"primary", true}, {"timerCount", 1e9}};  // no load watch in the way

// The real web view host with the headless view in the shell's scene: the page's ad commands
// go through the bridge, and what the host's notifications do to the view and the page is read
// from the view's journal, each entry with the engine time at which it appeared.
class AdMobTest : public HostTest {
 protected:
  struct Call {
    std::string what;  // "visible", "hidden" or "eval:<script>"
    double time;
  };

  void Boot(json ads = FastAds(), const std::string& target = "develop") {
    settings.get().Mutable()["ads"] = std::move(ads);
    Load({kPrimary});
    session.session().SetTarget(ReleaseTargetFromName(target));
    ads_ = &AdMob::Instance();
    seen_ = view().journal().size();
    calls.clear();
  }
  void TearDown() override {
    network().ReleaseHeldLoads();
    network().Drain();
    PumpUntil([] { return false; }, 0.02);  // let late notifications find the adapter gone
  }

  // The page's four ad commands, as the page sends them.
  void InitialAds(const std::string& callback) {
    Command({{"type", "InitialAds"}, {"callback", callback}});
  }
  void DisplayAds() { Command({{"type", "DisplayAds"}}); }
  void LoadAds(const std::string& unloaded) {
    Command({{"type", "LoadAds"}, {"unloaded", unloaded}});
  }
  void RewardAds(const std::string& callback) {
    Command({{"type", "RewardAds"}, {"callback", callback}});
  }

  // Pumps the main context, without frames, until `done`.
  bool Await(const std::function<bool()>& done) {
    return PumpUntil([&] { return Sync(), done(); }, 10.0);
  }
  // Ticks `dt` frames until `seconds` of engine time have passed.
  void Advance(double seconds, double dt = 0.25) {
    for (double t = 0; t < seconds - 1e-9; t += dt) Frame(dt);
  }
  // Ticks frames until the dialog shows, returning the engine time at which it did.
  std::optional<double> TickUntilDialog(double max_seconds, double dt = 0.25) {
    for (double t = 0; t < max_seconds; t += dt) {
      Frame(dt);
      if (DialogManager::Instance().IsShown()) return engine->time().time;
    }
    return std::nullopt;
  }
  SimulatedAdNetwork& network() { return SimulatedAdNetwork::Instance(); }

  std::vector<std::string> Whats() {
    Sync();
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.what);
    return out;
  }
  int Count(const std::string& what) {
    Sync();
    int n = 0;
    for (const auto& c : calls) n += c.what == what;
    return n;
  }
  std::vector<double> TimesOf(const std::string& what) {
    Sync();
    std::vector<double> out;
    for (const auto& c : calls)
      if (c.what == what) out.push_back(c.time);
    return out;
  }
  void ClearCalls() {
    Sync();
    calls.clear();
  }

  AdMob* ads_ = nullptr;
  std::vector<Call> calls;

 private:
  void Command(const json& message) {
    Page(message);
    Sync();
  }
  void Frame(double dt) {
    Tick(dt);
    Sync();
  }
  // Takes what the view's journal gained since the last look.
  void Sync() {
    const auto& journal = view().journal();
    for (; seen_ < journal.size(); ++seen_) calls.push_back({journal[seen_], engine->time().time});
  }
  size_t seen_ = 0;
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
    session.session().SetTarget(target);
    ads_->LoadInterstitialAd();
    EXPECT_EQ(ads_->adUnitId, "sim-interstitial-" + ToName(target));
    ads_->LoadRewardedAd();
    EXPECT_EQ(ads_->adUnitId, "sim-rewarded-" + ToName(target));
  }
}

TEST_F(AdMobTest, DisplayAdsWithNothingLoadedShowsTheViewAgainAtOnce) {
  Boot();
  int shows = network().ShowsStarted();
  DisplayAds();
  EXPECT_EQ(Whats(), (std::vector<std::string>{"hidden", "visible", "hidden", "visible"}));
  EXPECT_EQ(network().ShowsStarted(), shows);
}

TEST_F(AdMobTest, InitialAdsOfflineStillEvaluatesItsCallbackOnceTheLoadFailed) {
  device.reachable = false;
  Boot();
  InitialAds("onLoaded()");
  EXPECT_TRUE(Whats().empty()) << "the load ends later, not within the command";
  ASSERT_TRUE(Await([&] { return Count("eval:onLoaded()") == 1; }));
  EXPECT_EQ(ads_->interstitialAd, nullptr);
  // Displaying it then is an immediate close.
  ClearCalls();
  DisplayAds();
  EXPECT_EQ(Whats(), (std::vector<std::string>{"hidden", "visible", "hidden", "visible"}));
}

TEST_F(AdMobTest, InterstitialShowsOnceAndIsNotReloadedOnItsOwn) {
  Boot();
  InitialAds("onLoaded()");
  ASSERT_TRUE(Await([&] { return Count("eval:onLoaded()") == 1; }));
  ASSERT_NE(ads_->interstitialAd, nullptr);
  int shows = network().ShowsStarted();
  int loads = network().LoadRequests(AdFormat::Interstitial);

  ClearCalls();
  DisplayAds();
  EXPECT_EQ(network().ShowsStarted(), shows + 1);
  EXPECT_EQ(Whats(), std::vector<std::string>{"hidden"}) << "the view stays hidden while on screen";
  ASSERT_TRUE(Await([&] { return Count("visible") == 2; }));
  EXPECT_EQ(Whats(), (std::vector<std::string>{"hidden", "visible", "hidden", "visible"}));
  EXPECT_EQ(network().LoadRequests(AdFormat::Interstitial), loads);

  ClearCalls();
  DisplayAds();  // the shown ad cannot be shown again
  EXPECT_EQ(Whats(), (std::vector<std::string>{"hidden", "visible", "hidden", "visible"}));
  EXPECT_EQ(network().ShowsStarted(), shows + 1);
}

TEST_F(AdMobTest, RewardAdsAfterAFailedLoadReportsThirtyTimesThenDialog601) {
  json ads = FastAds();
  ads["units"]["sim-rewarded-develop"] = {{"fillRate", 0.0}};
  Boot(ads);
  LoadAds("unloaded()");
  ASSERT_TRUE(Await([&] { return Count("eval:unloaded()") == 1; }));
  EXPECT_TRUE(ads_->isRewardVideoLoading) << "a failed load leaves the flag set";
  int loads = network().LoadRequests(AdFormat::Rewarded);

  ClearCalls();
  double start = engine->time().time;
  RewardAds("rewarded()");
  EXPECT_EQ(Count("eval:unloaded()"), 1) << "the first attempt runs within the command";

  auto dialog_time = TickUntilDialog(40.0);
  ASSERT_TRUE(dialog_time.has_value());
  auto times = TimesOf("eval:unloaded()");
  ASSERT_EQ(times.size(), 30u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_DOUBLE_EQ(times[i], start + i) << i;
  EXPECT_DOUBLE_EQ(*dialog_time, times.back() + 1.0);
  EXPECT_EQ(DialogManager::Instance().ShownType(), DialogType::Network);
  EXPECT_EQ(DialogManager::Instance().ShownCode(), 601);
  EXPECT_EQ(Count("visible"), 30) << "each failure shows the view again";
  EXPECT_EQ(network().LoadRequests(AdFormat::Rewarded), loads) << "attempts must not reload";

  Advance(5.0);
  EXPECT_EQ(Count("eval:unloaded()"), 30) << "polling ends with the dialog";
  EXPECT_EQ(Count("eval:rewarded()"), 0);
}

TEST_F(AdMobTest, AdReadyDuringPollingIsShownAtTheNextAttemptAndTheNextLoadStartsBeforeTheView) {
  json ads = FastAds();
  ads["units"]["sim-rewarded-develop"] = {{"hold", true}};
  Boot(ads);
  // The failure hook as "LoadAds" leaves it, without starting a load.
  ads_->onAdFailedCallback = "unloaded()";
  ads_->OnAdFailed = [this] { host().OnAdFailedAdMob(); };
  int loads = network().LoadRequests(AdFormat::Rewarded);
  int shows = network().ShowsStarted();

  RewardAds("rewarded()");
  EXPECT_EQ(network().LoadRequests(AdFormat::Rewarded), loads + 1) << "nothing loaded: load";
  EXPECT_TRUE(ads_->isRewardVideoLoading);
  EXPECT_EQ(Count("eval:unloaded()"), 0);

  Advance(1.0);  // second attempt: still loading
  EXPECT_EQ(Count("eval:unloaded()"), 1);

  network().ReleaseHeldLoads();
  ASSERT_TRUE(Await([&] { return ads_->rewardedAd != nullptr; }));
  EXPECT_FALSE(ads_->isRewardVideoLoading);

  bool loading_at_close = false;
  int pending_at_close = -1;
  ads_->OnAdClosed = [&, closed = ads_->OnAdClosed] {
    loading_at_close = ads_->isRewardVideoLoading;
    pending_at_close = network().PendingLoads(AdFormat::Rewarded);
    closed();
  };
  Advance(1.0);  // third attempt: shown
  EXPECT_EQ(network().ShowsStarted(), shows + 1);
  ASSERT_TRUE(Await([&] { return Count("visible") >= 3; }));
  EXPECT_EQ(Count("eval:unloaded()"), 1);
  EXPECT_TRUE(loading_at_close);
  EXPECT_EQ(pending_at_close, 1) << "the next rewarded load starts before the view comes back";
  EXPECT_EQ(network().LoadRequests(AdFormat::Rewarded), loads + 2);
  auto whats = Whats();
  std::vector<std::string> tail(whats.end() - 4, whats.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"eval:rewarded()", "visible", "hidden", "visible"}));

  Advance(35.0);
  EXPECT_EQ(Count("eval:unloaded()"), 1) << "polling stopped once the ad was shown";
  EXPECT_FALSE(DialogManager::Instance().IsShown());
}

TEST_F(AdMobTest, RewardedAdThatFailsToShowReloadsAndShowsTheViewWithoutReward) {
  json ads = FastAds();
  ads["units"]["sim-rewarded-develop"] = {{"showErrorRate", 1.0}};
  Boot(ads);
  LoadAds("unloaded()");
  ASSERT_TRUE(Await([&] { return ads_->rewardedAd != nullptr; }));
  int loads = network().LoadRequests(AdFormat::Rewarded);
  ClearCalls();
  RewardAds("rewarded()");
  ASSERT_TRUE(Await([&] { return Count("visible") == 2; }));
  EXPECT_EQ(Count("eval:rewarded()"), 0);
  EXPECT_EQ(network().LoadRequests(AdFormat::Rewarded), loads + 1);
}

// The page asks for the next rewarded ad while the current one is still on screen (its reward
// handler does): the ad that is playing still closes and the page gets its view back.
TEST_F(AdMobTest, NewRewardedLoadWhileAnAdPlaysStillClosesIt) {
  json ads = FastAds();
  ads["units"]["sim-rewarded-develop"] = {{"showSeconds", 0.3}};
  Boot(ads);
  LoadAds("unloaded()");
  ASSERT_TRUE(Await([&] { return ads_->rewardedAd != nullptr; }));
  ClearCalls();
  RewardAds("rewarded()");
  ASSERT_TRUE(network().IsShowing());
  LoadAds("unloaded()");
  ASSERT_TRUE(Await([&] { return Count("visible") == 2; }));
  EXPECT_EQ(Count("eval:rewarded()"), 1);
}

TEST_F(AdMobTest, NotificationsRunOnTheMainThread) {
  Boot();
  std::vector<std::thread::id> threads;
  // Each command points the hooks at the host; these note the thread and pass on.
  auto spy = [&] {
    for (AdMob::Hook* hook :
         {&ads_->OnAdLoaded, &ads_->OnAdClosed, &ads_->OnAdFailed, &ads_->OnAdRewarded})
      if (*hook)
        *hook = [&threads, inner = *hook] {
          threads.push_back(std::this_thread::get_id());
          inner();
        };
  };
  InitialAds("onLoaded()");
  LoadAds("unloaded()");
  spy();
  ASSERT_TRUE(Await([&] { return ads_->interstitialAd && ads_->rewardedAd; }));
  DisplayAds();
  spy();
  ASSERT_TRUE(Await([&] { return Count("visible") == 2; }));
  RewardAds("rewarded()");
  spy();
  ASSERT_TRUE(Await([&] { return Count("eval:rewarded()") == 1 && Count("visible") == 4; }));
  ASSERT_GE(threads.size(), 3u);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(AdMobTest, LateCompletionAfterTheAdapterIsGoneIsDropped) {
  json ads = FastAds();
  ads["units"]["sim-rewarded-develop"] = {{"hold", true}, {"fillRate", 0.0}};
  Boot(ads);
  bool fired = false;
  ads_->OnAdFailed = [&] { fired = true; };
  ads_->LoadRewardedAd();
  engine->Destroy(ads_->gameObject());
  engine->Tick(0.0);
  network().ReleaseHeldLoads();
  network().Drain();
  PumpUntil([] { return false; }, 0.05);
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace tobble::testing
