// The web view manager: what each command the page sends does.
#include <gtest/gtest.h>

#include <regex>

#include "host_fixture.h"
#include "platform/webview/bridge_scripts.h"
#include "services/cloud/cloud_services.h"
#include "services/cloud/cloud_store.h"
#include "shell/ads/admob.h"
#include "shell/api/util.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/page/start_call.h"
#include "shell/sound/sound_manager.h"
#include "support/pump.h"
#include "web_view_host_fixture.h"

namespace tobble::testing {
namespace {

// Both counters before and after a series of messages. The label becomes the name of the test
// case, so it may hold only letters, digits and underscores and must not repeat.
struct CounterCase {
  const char* label;
  int play_before, review_before;
  std::vector<json> messages;
  int play_after, review_after;
};

class CounterTest : public WebViewHostTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CounterTest, PreferencesAfterTheMessages) {
  const auto& c = GetParam();
  // The starting values are saved before Load, so the host meets them as it would those of an
  // earlier run.
  prefs.get().SetInt("PlayCount", c.play_before);
  prefs.get().SetInt("ReviewCount", c.review_before);
  prefs.get().Save();
  Load({kPrimary});
  for (auto& m : c.messages) Page(m);
  Pump();
  EXPECT_EQ(Pref("PlayCount"), c.play_after);
  EXPECT_EQ(Pref("ReviewCount"), c.review_after);
  // Saved, not only changed in memory.
  Preferences reread(dir / "preferences.db");
  // A second Preferences object on the same file sees what was written to disk, not what the first
  // one holds in memory.
  EXPECT_EQ(reread.GetInt("PlayCount", 0), c.play_after);
  EXPECT_EQ(reread.GetInt("ReviewCount", 0), c.review_after);
}

const json kCount = {{"type", "PlayCount"}};
const json kAds = {{"type", "DisplayAds"}};
// A review message whose name selects the action; the cases below vary that name alone.
json Review(const char* name) {
  return {{"type", "StoreReview"}, {"name", name}, {"value", 1}};
}

// A PlayCount of -1 means counting has stopped: rev_start sets it, and later counts leave it
// alone. Any name other than rev_start and rev_open, or none, resets it to 0, so rev_later and one
// count take -1 to 0 and then 1. rev_open raises only ReviewCount, here twice from 1 to 3.
INSTANTIATE_TEST_SUITE_P(
    Counters, CounterTest,
    ::testing::Values(CounterCase{"count_from_zero", 0, 0, {kCount, kCount}, 2, 0},
                      CounterCase{"display_ads_counts", 4, 0, {kAds}, 5, 0},
                      CounterCase{"stopped_stays_stopped", -1, 0, {kCount, kAds, kCount}, -1, 0},
                      CounterCase{"rev_start_stops", 7, 0, {Review("rev_start"), kCount}, -1, 0},
                      CounterCase{
                          "two_rev_open", 5, 1, {Review("rev_open"), Review("rev_open")}, 5, 3},
                      CounterCase{"other_name_resets", -1, 0, {Review("rev_later"), kCount}, 1, 0},
                      CounterCase{"no_name_resets", 9, 0, {{{"type", "StoreReview"}}}, 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(WebViewHostTest, RevStartOpensTheStorePage) {
  Load({kPrimary});
  Page(Review("rev_start"));
  EXPECT_EQ(device.openedUrls, std::vector<std::string>{"appstream://com.example.tobble"});
}

TEST_F(WebViewHostTest, SetUuidStoresTheEncryptedIdAndTheSessionToken) {
  Load({kPrimary});
  session.session().SetSessionToken("before");
  // An empty name voids the whole message: no id is stored, and the session that came along does
  // not replace "before" either.
  Page({{"type", "SetUUID"}, {"name", ""}, {"session", "ignored"}});
  EXPECT_FALSE(prefs.get().HasKey("TobbleID"));
  EXPECT_EQ(session.session().SessionToken(), "before");
  const std::string id = "a1b2c3d4-0000-4000-8000-0123456789ab";
  Page({{"type", "SetUUID"}, {"name", id}, {"session", "tok-42"}});
  Preferences reread(dir / "preferences.db");
  // Read back from the file and decrypted. Comparing the stored text with the id itself would
  // fail, as it is kept encrypted.
  EXPECT_EQ(Util::Decrypt(reread.GetString("TobbleID", "")), id);
  EXPECT_EQ(session.session().SessionToken(), "tok-42");
}

TEST_F(WebViewHostTest, SitePagesOpenTheAppUrlPageWithATimestampUnlessANameIsGiven) {
  Load({kPrimary});
  Page({{"type", "ChangeOfficial"}});
  Page({{"type", "ChangeTerms"}});
  Page({{"type", "ChangePolicy"}});
  // A given name is opened exactly as it is, with no timestamp added, unlike the three built
  // addresses before it.
  Page({{"type", "ChangeOfficial"}, {"name", "https://tobble.example/"}});
  ASSERT_EQ(device.openedUrls.size(), 4u);
  // Fourteen digits at the very end of the address. The dollar sign rejects anything that follows
  // the stamp.
  const std::regex stamp(R"(\?p=\d{14}$)");
  const char* pages[] = {"hp/index.html", "hp/kiyaku.html", "hp/policy.html"};
  for (int i = 0; i < 3; ++i) {
    const std::string& u = device.openedUrls[i];
    EXPECT_EQ(u.rfind(std::string("http://127.0.0.1:50100/") + pages[i], 0), 0u) << u;
    EXPECT_TRUE(std::regex_search(u, stamp)) << u;
  }
  EXPECT_EQ(device.openedUrls[3], "https://tobble.example/");
  EXPECT_TRUE(std::regex_match(WebViewManager::getParam(), std::regex(R"(\?p=\d{14})")));
}

TEST_F(WebViewHostTest, LinkConditions) {
  Load({kPrimary});
  // A missing name and an empty one are treated alike: nothing opens. The two messages after the
  // check show that the same commands do open a link once they have an address.
  Page({{"type", "ChangeDialog"}});
  Page({{"type", "OpenUrl"}});
  Page({{"type", "OpenUrl"}, {"name", ""}});
  EXPECT_TRUE(device.openedUrls.empty());
  Page({{"type", "ChangeDialog"}, {"name", "http://localhost:50177/app/about.html"}});
  Page({{"type", "OpenUrl"}, {"name", "http://localhost:50177/app/help.html"}});
  EXPECT_EQ(device.openedUrls, (std::vector<std::string>{"http://localhost:50177/app/about.html",
                                                         "http://localhost:50177/app/help.html"}));
}

TEST_F(WebViewHostTest, MailToComposesTheSupportMailOnThePrimaryOnly) {
  Load({kPrimary, kOther});
  // The second host gets its own Init and a tick before messages go to it. The last argument of
  // Page picks the host, and without it the first one is meant.
  host(1).Init();
  Tick();
  Page({{"type", "MailTo"}, {"displayId", "P-12"}}, 1);
  EXPECT_TRUE(device.openedUrls.empty());
  Page({{"type", "MailTo"}, {"displayId", "P-12"}});
  ASSERT_EQ(device.openedUrls.size(), 1u);
  EXPECT_EQ(device.openedUrls[0].rfind("mailto:", 0), 0u);
  // The player's display id must appear somewhere in the mail address; the rest of the text is
  // left open.
  EXPECT_NE(device.openedUrls[0].find("P-12"), std::string::npos);
}

class SoundCommandTest : public WebViewHostTest {
 protected:
  void SetUp() override {
    Load({kPrimary, kOther});
    host(1).Init();
    Tick();
    auto clip = [](const char* name) { return AudioClip::FromBytes(name, ToneWav(0.5)); };
    // The lists are music, effects and voices, and requests refer to a clip by its position. "tap"
    // is therefore effect 1 and "cheer" voice 0, which the queue test relies on.
    SoundManager::Instance().Init({clip("title"), clip("play")}, {clip("pop"), clip("tap")},
                                  {clip("cheer")});
  }
  SoundManager& sound() { return SoundManager::Instance(); }
};

TEST_F(SoundCommandTest, EffectsAndVoicesQueueOnThePrimaryHostOnly) {
  // Sent to the other host first, while the queues are still empty. The same messages to the
  // primary host fill them further down, so the clips are known and the host alone makes the
  // difference.
  Page({{"type", "PlaySE"}, {"name", "tap"}, {"loop", true}}, 1);
  Page({{"type", "PlayVoice"}, {"name", "cheer"}}, 1);
  EXPECT_TRUE(sound().seRequestQueue.empty());
  EXPECT_TRUE(sound().voiceRequestQueue.empty());
  Page({{"type", "PlaySE"}});  // no name: nothing
  Page({{"type", "PlaySE"}, {"name", "tap"}, {"loop", true}});
  Page({{"type", "PlayVoice"}, {"name", "cheer"}});
  ASSERT_EQ(sound().seRequestQueue.size(), 1u);
  // The queue holds the clip's position and not its name: "tap" comes second in the list of
  // effects, hence 1.
  EXPECT_EQ(sound().seRequestQueue.front().id, 1);
  EXPECT_TRUE(sound().seRequestQueue.front().loop);
  EXPECT_EQ(sound().voiceRequestQueue, std::deque<int32_t>{0});
  // Stopping also drops requests that are still waiting in the queue, so they cannot start to play
  // afterwards.
  Page({{"type", "StopSE"}});
  Page({{"type", "StopVoice"}});
  EXPECT_TRUE(sound().seRequestQueue.empty());
  EXPECT_TRUE(sound().voiceRequestQueue.empty());
}

TEST_F(SoundCommandTest, MusicCommandsReachTheSoundManager) {
  Page({{"type", "FadeIn"}, {"time", 2.0}, {"name", "title"}});
  EXPECT_TRUE(sound().isFadePlaying);
  EXPECT_DOUBLE_EQ(sound().fadeInSeconds, 2.0);
  Page({{"type", "CrossFade"}, {"time", 1.0}, {"name", "play"}});
  EXPECT_TRUE(sound().isCrossFade);
  EXPECT_EQ(sound().nextSource, "play");
  // A cross fade of 1.0 s gives its fade-out half of that time, 0.5 s.
  EXPECT_DOUBLE_EQ(sound().fadeOutSeconds, 0.5);
  Page({{"type", "StopBGM"}});
  Page({{"type", "FadeOut"}, {"time", 3.0}});
  EXPECT_TRUE(sound().isFadeStopping);
  EXPECT_DOUBLE_EQ(sound().fadeOutSeconds, 3.0);
  // On the other host none of them acts.
  Page({{"type", "FadeOut"}, {"time", 7.0}}, 1);
  // The 7.0 sent to the other host must not replace the 3.0 from the primary's fade-out.
  EXPECT_DOUBLE_EQ(sound().fadeOutSeconds, 3.0);
}

TEST_F(SoundCommandTest, AnUnknownClipEndsOnlyThatMessage) {
  Page({{"type", "PlaySE"}, {"name", "nosuchclip"}});
  // The failure is caught and logged per message under the command's name. The valid effect sent
  // next must still be queued, so one bad clip name does not block the commands after it.
  EXPECT_TRUE(log.Contains("WebView command PlaySE failed"));
  Page({{"type", "PlaySE"}, {"name", "pop"}});
  EXPECT_EQ(sound().seRequestQueue.size(), 1u);
}

// Counting, opening links and logging events work from any host, unlike the sound and mail
// commands, which act on the primary alone.
TEST_F(SoundCommandTest, NonPrimaryHostStillCountsAndOpensLinks) {
  Page({{"type", "PlayCount"}}, 1);
  Page({{"type", "OpenUrl"}, {"name", "http://localhost:50177/app/help.html"}}, 1);
  Page({{"type", "LogEvent"}, {"name", "round_end"}, {"value", 3}}, 1);
  EXPECT_EQ(Pref("PlayCount"), 1);
  EXPECT_EQ(device.openedUrls.size(), 1u);
  EXPECT_TRUE(log.Contains("LogEvent: type=round_end value=3"));
}

TEST_F(SoundCommandTest, RewardAdsStopsTheMusicAndHidesTheView) {
  // Music has to be playing and the view shown before RewardAds arrives, or the checks for stopped
  // and hidden would pass without the command doing anything.
  sound().PlayBGM("title", true);
  ASSERT_TRUE(sound().BgmSource()->IsPlaying());
  Page({{"type", "Visible"}});
  Page({{"type", "RewardAds"}, {"callback", "Tobble.grantBonus()"}});
  EXPECT_FALSE(view().visible());
  EXPECT_EQ(AdMob::Instance().onAdRewardedCallback, "Tobble.grantBonus()");
  EXPECT_FALSE(sound().BgmSource()->IsPlaying());
  // A paused source would keep its clip. An empty one means the music was really stopped and has
  // to be started anew.
  EXPECT_EQ(sound().BgmSource()->clip(), nullptr) << "stopped, not paused";
}

// Without a session the line goes from the type straight to the value; with one, the session
// stands between them.
TEST_F(WebViewHostTest, LogEventWritesBothForms) {
  Load({kPrimary});
  Page({{"type", "LogEvent"}, {"name", "title_view"}, {"value", 4}});
  Page({{"type", "LogEvent"},
        {"name", "title_view"},
        {"session", "free"},
        {"value", 4},
        {"displayId", "title"}});
  EXPECT_TRUE(log.Contains("LogEvent: type=title_view value=4"));
  EXPECT_TRUE(log.Contains("LogEvent: type=title_view session=free value=4"));
}

TEST_F(WebViewHostTest, AnalyticsEventsCarryTheirParametersInOrderWithIntegerValues) {
  // Collection is switched on before any event is sent, as the test reads the events back from the
  // store.
  cloud.SetAnalyticsCollectionEnabled(true);
  Load({kPrimary});
  Page({{"type", "LogEvent"}, {"name", "round_end"}, {"value", 12}});
  Page({{"type", "LogEvent"},
        {"name", "title_view"},
        {"session", "free"},
        {"value", 4},
        {"displayId", "title"}});
  Page({{"type", "StoreReview"}, {"name", "rev_open"}, {"value", 1}});
  Page({{"type", "RewardAds"}, {"callback", "Tobble.grantBonus()"}});
  // Waits for the cloud's queued work, so that all events are in the database before a second
  // store object opens it.
  cloud.Drain();
  cloud::CloudStore store(dir / "cloud" / "cloud.db");
  std::vector<json> events;
  for (auto& [row, text] : store.OldestEvents(100)) {
    json e = json::parse(text);
    // Keeps only the name and parameters; whatever else a stored event holds is left out of the
    // comparison.
    events.push_back({{"name", e["name"]}, {"params", e["params"]}});
  }
  // Events come back oldest first, in the order sent. One with a session carries three named
  // parameters, the others a single "value". The two shell commands log events of their own:
  // rev_open under its own name, RewardAds as reward_start.
  EXPECT_EQ(events, (std::vector<json>{
                        {{"name", "round_end"}, {"params", {{{"name", "value"}, {"value", 12}}}}},
                        {{"name", "title_view"},
                         {"params",
                          {{{"name", "課金区分"}, {"value", "free"}},
                           {{"name", "通算ログイン回数"}, {"value", 4}},
                           {{"name", "ページID"}, {"value", "title"}}}}},
                        {{"name", "rev_open"}, {"params", {{{"name", "value"}, {"value", 1}}}}},
                        {{"name", "reward_start"}, {"params", {{{"name", "value"}, {"value", 1}}}}},
                    }));
  // Checked separately because the JSON library treats 4 and 4.0 as equal, so the comparison above
  // would not notice a value stored as a floating-point number.
  EXPECT_TRUE(events.at(1)["params"][1]["value"].is_number_integer());
}

TEST_F(WebViewHostTest, AdCommandsPointTheHooksAtTheHostAndTheHostAnswersThePage) {
  Load({kPrimary});
  auto& ads = AdMob::Instance();
  Page({{"type", "InitialAds"}, {"callback", "Tobble.interstitialLoaded()"}});
  Page({{"type", "LoadAds"}, {"unloaded", "Tobble.rewardUnavailable()"}});
  EXPECT_EQ(ads.onAdLoadedCallback, "Tobble.interstitialLoaded()");
  EXPECT_EQ(ads.onAdFailedCallback, "Tobble.rewardUnavailable()");
  // Nothing fills in this test network: both loads end and each is answered in the page.
  ASSERT_TRUE(TickUntil(
      *engine,
      [&] {
        int answers = 0;
        for (auto& s : view().scripts())
          answers += s == "Tobble.interstitialLoaded()" || s == "Tobble.rewardUnavailable()";
        return answers >= 2;
      },
      10));
  EXPECT_TRUE(view().visible()) << "a failed rewarded load shows the view";
  // No interstitial is ready: the view comes back at once, visible, hidden, visible.
  view().ClearRecords();
  Page({{"type", "DisplayAds"}});
  ASSERT_TRUE(TickUntil(
      *engine, [&] { return view().VisibilityChanges().size() >= 4; }, 10));
  // Waiting for four entries first keeps this from comparing a sequence that is still under way.
  EXPECT_EQ(view().VisibilityChanges(), (std::vector<bool>{false, true, false, true}));
  // DisplayAds counts as a play even though no ad was ready to show.
  EXPECT_EQ(Pref("PlayCount"), 1);
}

}  // namespace
}  // namespace tobble::testing
