/*
 * Exercises the simulated ad network without a window: load results for each ad unit, the order of
 * a shown ad's events, expiry, and destruction while on screen. The fixture scripts the device and
 * configures the units, with zero default times to keep the tests quick. Load callbacks arrive on
 * another thread, so results are handed over through a latch, and event lists are guarded by a
 * mutex. Where a late event could still matter, the test drains the network before its last
 * checks. The final test needs no network and checks how a unit's settings are merged with the
 * defaults.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "base/threading/mutex.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "services/ads/mobile_ads.h"
#include "services/ads/simulated_network.h"

namespace tobble::testing {
namespace {

using namespace tobble::ads;
using nlohmann::json;

// Waits for one callback that arrives on another thread.
template <typename T>
class Latch {
 public:
  // The value is stored as well as signalled, so a Set that comes before Wait is not lost. A later
  // Set replaces the earlier value.
  void Set(T value) {
    MutexLock lock(mutex_);
    value_ = std::move(value);
    cv_.NotifyAll();
  }
  std::optional<T> Wait() {
    MutexLock lock(mutex_);
    // The deadline is fixed once, so early wake-ups do not extend the 10 seconds. The loop tests
    // the value first and returns at once if it is already there; after a timeout the result is
    // empty.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!value_ && cv_.WaitUntil(lock, deadline)) {
    }
    return value_;
  }

 private:
  Mutex mutex_;
  CondVar cv_;
  std::optional<T> value_;
};

struct LoadOutcome {
  std::shared_ptr<RewardedAd> ad;
  std::optional<AdError> error;
  std::thread::id thread;
};

// Turns the asynchronous load into a blocking call. After a timeout it records a failure and
// returns an empty outcome, with neither an ad nor an error, so callers have to check `ad` before
// using it.
LoadOutcome LoadRewarded(const std::string& unit) {
  Latch<LoadOutcome> latch;
  RewardedAd::Load(unit, AdRequest{},
                   [&](std::shared_ptr<RewardedAd> ad, std::optional<AdError> e) {
                     // The thread id is taken inside the callback, because it has to name the
                     // thread that delivers the result.
                     latch.Set({ad, e, std::this_thread::get_id()});
                   });
  auto outcome = latch.Wait();
  EXPECT_TRUE(outcome.has_value()) << "the load never completed";
  return outcome.value_or(LoadOutcome{});
}

class SimulatedNetworkTest : public ::testing::Test {
 protected:
  // Declared before the scope that refers to it, so it is built first and destroyed last.
  ScriptedDevice device_;
  ScopedDevice scoped_device_{device_};
  // A unit overrides only what it names: "filled" has no entries and keeps the defaults, "empty"
  // has a fill rate of 0, "broken" an error rate of 1, and "stale" expires after a millisecond.
  ScopedAppSettings settings_{AppSettings(json{{"ads",
                                                {{"loadSeconds", 0.0},
                                                 {"showSeconds", 0.0},
                                                 {"units",
                                                  {{"filled", json::object()},
                                                   {"empty", {{"fillRate", 0.0}}},
                                                   {"broken", {{"errorRate", 1.0}}},
                                                   {"stale", {{"expireSeconds", 0.001}}},
                                                   {"long", {{"showSeconds", 30.0}}}}}}}})};
};

TEST_F(SimulatedNetworkTest, LoadOutcomesPerAdUnitArriveOffTheCallersThread) {
  struct Case {
    const char* unit;
    bool reachable;
    // No value here means that the load should deliver an ad.
    std::optional<int> error;
  } cases[] = {
      {"filled", true, std::nullopt},           {"empty", true, AdError::NoFill},
      {"broken", true, AdError::InternalError}, {"filled", false, AdError::NetworkError},
      {"", true, AdError::InvalidRequest},
  };
  for (const auto& c : cases) {
    // Set for every case, so the unreachable device of the fourth does not carry over into the
    // fifth.
    device_.reachable = c.reachable;
    LoadOutcome out = LoadRewarded(c.unit);
    EXPECT_NE(out.thread, std::this_thread::get_id()) << c.unit;
    if (c.error) {
      EXPECT_EQ(out.ad, nullptr) << c.unit;
      ASSERT_TRUE(out.error.has_value()) << c.unit;
      EXPECT_EQ(out.error->code, *c.error) << c.unit;
    } else {
      ASSERT_NE(out.ad, nullptr) << c.unit;
      EXPECT_FALSE(out.error.has_value()) << c.unit;
      EXPECT_TRUE(out.ad->CanShowAd());
      EXPECT_EQ(out.ad->adUnitId(), c.unit);
    }
  }
}

TEST_F(SimulatedNetworkTest, RewardedShowOpensRewardsThenClosesOnceAndCannotShowAgain) {
  LoadOutcome out = LoadRewarded("filled");
  ASSERT_NE(out.ad, nullptr);
  Mutex mutex;
  std::vector<std::string> events;
  auto record = [&](std::string e) {
    MutexLock lock(mutex);
    events.push_back(std::move(e));
  };
  Latch<bool> closed;
  out.ad->OnAdFullScreenContentOpened = [&] { record("opened"); };
  out.ad->OnAdFullScreenContentClosed = [&] {
    record("closed");
    closed.Set(true);
  };
  out.ad->OnAdFullScreenContentFailed = [&](const AdError&) { record("failed"); };
  out.ad->Show([&](const Reward& r) { record("reward:" + r.type); });
  // Showing uses the ad up at once, without waiting for it to close.
  EXPECT_FALSE(out.ad->CanShowAd());
  ASSERT_TRUE(closed.Wait().has_value());
  // Draining lets surplus events, such as a second close, land before the list is compared. It
  // also allows the list to be read here without the mutex.
  SimulatedAdNetwork::Instance().Drain();
  EXPECT_EQ(events, (std::vector<std::string>{"opened", "reward:coin", "closed"}));

  Latch<int> failed;
  // This replaces the handler that recorded into `events`. Show returns no result, so the refusal
  // is only visible through this event.
  out.ad->OnAdFullScreenContentFailed = [&](const AdError& e) { failed.Set(e.code); };
  out.ad->Show(nullptr);
  EXPECT_TRUE(failed.Wait().has_value()) << "a second show fails to present";
}

TEST_F(SimulatedNetworkTest, ExpiredAdCannotBeShown) {
  LoadOutcome out = LoadRewarded("stale");
  ASSERT_NE(out.ad, nullptr);
  // 5 ms is well past the unit's expiry of 0.001 seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(out.ad->CanShowAd());
}

// Destroying the ad on screen (a new load replaces it) must not swallow its close: the page
// would never get its view back.
TEST_F(SimulatedNetworkTest, DestroyedAdOnScreenPlaysToItsEndWithItsEvents) {
  LoadOutcome out = LoadRewarded("filled");
  ASSERT_NE(out.ad, nullptr);
  std::atomic<int> rewards{0};
  Latch<bool> closed;
  out.ad->OnAdFullScreenContentClosed = [&] { closed.Set(true); };
  out.ad->Show([&](const Reward&) { ++rewards; });
  out.ad->Destroy();
  // The ad counts as destroyed straight away, although its reward and close are still delivered.
  EXPECT_TRUE(out.ad->destroyed());
  EXPECT_FALSE(out.ad->CanShowAd());
  ASSERT_TRUE(closed.Wait().has_value());
  EXPECT_EQ(rewards.load(), 1);
  SimulatedAdNetwork::Instance().Drain();
  EXPECT_FALSE(SimulatedAdNetwork::Instance().IsShowing());
}

TEST(AdUnitBehaviourTest, UnitsOverrideTheDefaultsAndBadValuesAreIgnored) {
  // Three levels meet here. Unit "u" takes loadSeconds 2.0 from the common settings and replaces
  // fillRate 0.5 with its own 0.25. Its showSeconds is a string, not a number, so the built-in
  // default stays.
  json ads = {{"loadSeconds", 2.0},
              {"fillRate", 0.5},
              {"units", {{"u", {{"fillRate", 0.25}, {"showSeconds", "long"}, {"hold", true}}}}}};
  AdUnitBehaviour u = AdUnitBehaviour::For(ads, "u");
  EXPECT_DOUBLE_EQ(u.loadSeconds, 2.0);
  EXPECT_DOUBLE_EQ(u.fillRate, 0.25);
  EXPECT_DOUBLE_EQ(u.showSeconds, AdUnitBehaviour{}.showSeconds);
  EXPECT_TRUE(u.hold);
  AdUnitBehaviour other = AdUnitBehaviour::For(ads, "other");
  EXPECT_DOUBLE_EQ(other.fillRate, 0.5);
  EXPECT_FALSE(other.hold);
  // A negative time comes out as 0.
  EXPECT_DOUBLE_EQ(AdUnitBehaviour::For(json{{"loadSeconds", -3}}, "x").loadSeconds, 0.0);
}

}  // namespace
}  // namespace tobble::testing
