/*
 * Exercises the host that joins a web page to the shell: it creates the view, loads the page,
 * sends it a start call and turns its JSON messages into counters, links, sounds, ads and
 * analytics events. Load builds a scene with one host per given set of values, and the headless
 * view records what the host does to it. FinishLoad and FailLoad play the outcome of a page load,
 * and Page delivers a message as the page would. The load watch is driven by counted ticks, and
 * results are read back from preferences, session, device, log and the view's records.
 */
#include <gtest/gtest.h>

#include <regex>

#include "ads/admob.h"
#include "api/util.h"
#include "dialogs/dialog_manager.h"
#include "engine/cloud/cloud_services.h"
#include "engine/cloud/cloud_store.h"
#include "engine/webview/bridge_scripts.h"
#include "host_fixture.h"
#include "sound/sound_manager.h"
#include "support/pump.h"
#include "webview/start_call.h"

namespace tobble::testing {
namespace {

using nlohmann::json;

// The primary host loads the page and watches over its start; timerCount is the limit of that
// watch in seconds.
const json kPrimary = {{"primary", true}, {"timerCount", 1.0}};
// Differs from kPrimary in the one flag, so a difference in behaviour between the two hosts comes
// from it.
const json kOther = {{"primary", false}, {"timerCount", 1.0}};

// Gives each test cloud services of its own, whose events land in the test's directory and can be
// read back from there.
class WebViewHostTest : public HostTest {
 protected:
  WebViewHostTest() : cloud(CloudOptions()), scoped_cloud(cloud) {}
  // Runs while the cloud member is still being constructed, so it may use members of the base
  // fixture, such as dir, but none of this class's own.
  cloud::Options CloudOptions() {
    cloud::Options o;
    o.baseUrl = "http://127.0.0.1:9";  // nothing listens: events stay queued
    o.storeDir = dir / "cloud";
    // An hour is far longer than a test, so the batch interval does not run out before the events
    // are read back.
    o.batchSeconds = 3600;
    return o;
  }
  DialogManager& dialogs() { return DialogManager::Instance(); }
  // Must stay declared before scoped_cloud: members are built in this order and destroyed in
  // reverse, so the services exist before the scope refers to them and outlive it.
  cloud::CloudServices cloud;
  cloud::ScopedCloudServices scoped_cloud;
};

TEST_F(WebViewHostTest, StaysDormantUntilInitAndChangeWebViewBeforeStartDoesNothing) {
  // Without Init the host must not even create its view object, whatever ChangeWebView asks for.
  // Thirty ticks give a wrongly started watch time to show itself.
  Load({kPrimary}, /*init=*/false);
  host().ChangeWebView(true);
  for (int i = 0; i < 30; ++i) Tick();
  EXPECT_FALSE(host().enabled());
  EXPECT_EQ(engine->Find(WebViewManager::kWebViewObjectName), nullptr);
  EXPECT_FALSE(dialogs().IsShown()) << "no load watch runs before Init";
}

TEST_F(WebViewHostTest, StartCreatesAHiddenFullScreenViewLoadsThePageAndInstallsTheShim) {
  Load({kPrimary});
  HeadlessWebView& v = view();
  EXPECT_EQ(host().url, kPageUrl);
  EXPECT_TRUE(v.initialized());
  EXPECT_FALSE(v.options().transparent);
  EXPECT_EQ(v.options().userAgent, "");
  EXPECT_EQ(v.options().layer, WebViewLayer::Base);
  EXPECT_EQ(v.margins(), (HeadlessWebView::Margins{0, 0, 0, 0}));
  EXPECT_FALSE(v.visible());
  EXPECT_EQ(v.loadedUrls(), std::vector<std::string>{kPageUrl});
  EXPECT_EQ(v.bridgeOrigin(), "http://localhost:50177");
  // The same shim goes in by two ways: run as it is, and registered as a user script, wrapped and
  // bound to the local origin. Because it is the first recorded script, later tests find the start
  // call at index 1.
  const std::string shim = BuildBridgeShim(
      bridge_scripts::SendExpression("MainWebViewObject", "http://localhost:50177"));
  ASSERT_EQ(v.scripts().size(), 1u);
  EXPECT_EQ(v.scripts()[0], shim);
  ASSERT_EQ(v.userScripts().size(), 1u);
  EXPECT_EQ(v.userScripts()[0].source, ShimWhereReadyFunction(shim));
  EXPECT_EQ(v.userScripts()[0].origin, "http://localhost:50177");
  EXPECT_EQ(v.receiver(), "MainWebViewObject");
}

TEST_F(WebViewHostTest, NonPrimaryHostMakesAHiddenViewButLoadsNothingAndWatchesNothing) {
  Load({kOther});
  HeadlessWebView& v = view();
  EXPECT_FALSE(v.visible());
  EXPECT_TRUE(v.loadedUrls().empty());
  EXPECT_TRUE(v.scripts().empty());
  EXPECT_TRUE(v.userScripts().empty());
  for (int i = 0; i < 30; ++i) Tick();
  EXPECT_FALSE(dialogs().IsShown());
  // The address has the right origin, so only the missing primary flag can be what holds the start
  // call back.
  v.FinishLoad("http://localhost:50177/app/index.html");
  EXPECT_TRUE(v.scripts().empty()) << "no start call from a non-primary host";
  EXPECT_EQ(host().mainWebView.get(),
            engine->Find("MainWebViewObject")->GetComponent<WebViewObject>());
}

TEST_F(WebViewHostTest, TimeoutShowsDialog302OnceWhenThePageNeverReportsReady) {
  Load({kPrimary});
  // Eight ticks make 0.8 s; the 0.9 s in the message below counts another 0.1 s for the start in
  // Load.
  for (int i = 0; i < 8; ++i) Tick(0.1);
  EXPECT_FALSE(dialogs().IsShown()) << "0.9 s of 1 s";
  // The first of these ticks brings the sum to the limit and the second takes it past, so the test
  // does not depend on how the exact boundary is treated.
  Tick(0.1);
  Tick(0.1);
  ASSERT_TRUE(dialogs().IsShown());
  EXPECT_EQ(dialogs().shownType(), DialogType::InitializeError);
  EXPECT_EQ(dialogs().shownCode(), 302);
  EXPECT_TRUE(host().isTimeout);
  for (int i = 0; i < 20; ++i) Tick(0.1);
  // A second attempt to show a dialog would leave this line, as it does in the next test.
  EXPECT_EQ(log.Count("Already Called Dialog."), 0) << "the watch raised its dialog only once";
}

TEST_F(WebViewHostTest, LoadErrorThenTimeoutShowsOnly300) {
  Load({kPrimary});
  // The load error shows its dialog but does not end the watch. The watch still runs out after 1
  // s, and its dialog is turned away because the first one is already up.
  view().FailLoad("Could not connect");
  EXPECT_TRUE(log.Contains("CallOnError[Could not connect]"));
  EXPECT_FALSE(view().visible());
  for (int i = 0; i < 15; ++i) Tick(0.1);
  EXPECT_EQ(dialogs().shownCode(), 300);
  EXPECT_EQ(log.Count("Already Called Dialog."), 1) << "the later 302 was refused";
}

TEST_F(WebViewHostTest, VisibleSetUuidAndReturnTitleEndTheWatch) {
  for (const char* type : {"Visible", "SetUUID", "ReturnTitle"}) {
    SCOPED_TRACE(type);
    // Loads anew for each type, because the watch of the round before is already over.
    Load({kPrimary});
    Page({{"type", type}});
    // This flag is also true after a real timeout, as in the dialog 302 test. It says that the
    // watch is over, not that the page was late.
    EXPECT_TRUE(host().isTimeout);
    for (int i = 0; i < 20; ++i) Tick(0.1);
    EXPECT_FALSE(dialogs().IsShown());
  }
  // Counted over all three rounds, so neither Visible nor SetUUID may reload the scene.
  EXPECT_EQ(boot.reloads, 1) << "ReturnTitle reloads the scene";
  EXPECT_TRUE(log.Contains("visible timeout off"));
  EXPECT_TRUE(log.Contains("set timeout off"));
}

TEST_F(WebViewHostTest, VisibleShowsTheWebView) {
  Load({kPrimary});
  Page({{"type", "Visible"}});
  EXPECT_TRUE(view().visible());
}

TEST_F(WebViewHostTest, EveryFinishedLoadSendsTheStartCallWithStoredValues) {
  const std::string id = "0f8e2c1a-77b3-4c55-9d0e-2a6b1c3d4e5f";
  prefs.get().SetString("TobbleID", Util::Encrypt(id));
  prefs.get().SetInt("PlayCount", -1);
  prefs.get().SetInt("ReviewCount", 2);
  session.session().SetGroup("b");
  LoginJson login;
  login.js_files = R"(["js/a.js"])";
  session.session().SetLogin(login);
  Load({kPrimary});
  view().FinishLoad();
  view().FinishLoad();  // a reload inside the view
  // The counters are passed as quoted strings, while js_files is inserted as the JSON array text
  // it was stored as, without quotes around it.
  const std::string expected =
      "if (window.location.origin === \"http://localhost:50177\") {"
      "setUuid({uuid: '" +
      id +
      "', env: 'dev', locale: 'en-us', play: '-1', review: '2', "
      "group: 'b', js_files: [\"js/a.js\"]});}";
  // One shim and one start call for each of the two finished loads. Sending the call only once
  // would leave a page that reloads itself without its values.
  ASSERT_EQ(view().scripts().size(), 3u);
  EXPECT_EQ(view().scripts()[1], expected);
  EXPECT_EQ(view().scripts()[2], expected);
  EXPECT_EQ(log.Count("CallOnLoaded[" + kPageUrl + "]"), 2);
  EXPECT_FALSE(log.Contains(id)) << "the user id is not written to the log in full";
  EXPECT_FALSE(view().visible()) << "only the page's Visible shows the view";
}

TEST_F(WebViewHostTest, NoStoredIdNoGroupNoLoginGiveEmptyIdAndNulls) {
  Load({kPrimary});
  view().FinishLoad();
  ASSERT_EQ(view().scripts().size(), 2u);
  // A missing id becomes an empty string, whereas a missing group or file list becomes a bare
  // null, which the page can tell from a text.
  EXPECT_NE(view().scripts()[1].find("setUuid({uuid: '', env: 'dev'"), std::string::npos);
  EXPECT_NE(view().scripts()[1].find("group: null, js_files: null});"), std::string::npos);
}

// The boot's rule for an id that cannot be deciphered holds here too: it is dropped, and the
// page still gets its start call, with no id.
TEST_F(WebViewHostTest, UndecipherableStoredIdIsDroppedAndThePageStartsWithoutOne) {
  // An asterisk is not in the Base64 alphabet, so this text cannot be decoded.
  prefs.get().SetString("TobbleID", "not*base64");
  Load({kPrimary});
  view().FinishLoad();
  ASSERT_EQ(view().scripts().size(), 2u);
  EXPECT_NE(view().scripts()[1].find("setUuid({uuid: '', env: 'dev'"), std::string::npos);
  EXPECT_TRUE(log.Contains("Stored user id cannot be read"));
  EXPECT_FALSE(Preferences(dir / "preferences.db").HasKey("TobbleID")) << "dropped on disk";
}

TEST_F(WebViewHostTest, OfflineAtLoadShows301AndSendsNoStartCall) {
  Load({kPrimary});
  // The connection goes away after the load has begun and before it finishes, so what is tested is
  // the check made when the load ends.
  device.reachable = false;
  view().FinishLoad();
  EXPECT_TRUE(log.Contains("WebView起動不可"));
  EXPECT_EQ(dialogs().shownCode(), 301);
  EXPECT_EQ(view().scripts().size(), 1u) << "only the shim";
  EXPECT_FALSE(view().visible());
}

TEST_F(WebViewHostTest, MessagesFromAnotherOriginAreDroppedWithALogLine) {
  Load({kPrimary});
  // PlayCount serves as the probe because it leaves a trace: the counter stays 0 through the four
  // refused messages and becomes 1 with the accepted one.
  const std::string msg = json{{"type", "PlayCount"}}.dump();
  for (const char* uri : {"http://evil.example/app/index.html", "http://localhost:50178/app/",
                          "https://localhost:50177/app/index.html", ""}) {
    view().DeliverMessageFrom(msg, uri);
  }
  EXPECT_EQ(Pref("PlayCount"), 0);
  EXPECT_EQ(log.Count("dropped (only http://localhost:50177 may send)"), 4);
  view().DeliverMessageFrom(msg, "http://LOCALHOST:50177/app/index.html?x=1");
  EXPECT_EQ(Pref("PlayCount"), 1);
}

TEST_F(WebViewHostTest, TypesMatchExactlyAndEveryCommandIsKnown) {
  Load({kPrimary});
  // Types are neither trimmed nor compared without regard to case, so none of these near misses
  // may count.
  for (const char* type : {"playcount", "PlayCount ", " PlayCount", "PLAYCOUNT", "Play Count"})
    Page({{"type", type}});
  EXPECT_EQ(Pref("PlayCount"), 0);
  Page({{"type", "PlayCount"}});
  EXPECT_EQ(Pref("PlayCount"), 1);
  // Has to be changed together with the command list whenever a command is added or removed.
  EXPECT_EQ(WebViewManager::CommandNames().size(), 30u);
}

TEST_F(WebViewHostTest, MalformedMessagesAreDroppedAndLaterOnesStillWork) {
  Load({kPrimary});
  // Seven messages, six of them logged as dropped: three that are not valid JSON, an array in
  // place of an object, a value given as text and a type given as a list. The one holding just a
  // name is well formed and gets no such line.
  for (const char* msg : {"", "not json", "[1,2]", "{\"type\":", "{\"name\":\"x\"}",
                          "{\"type\":\"PlayCount\",\"value\":\"1\"}", "{\"type\":[\"PlayCount\"]}"})
    view().DeliverMessage(msg);
  EXPECT_EQ(Pref("PlayCount"), 0);
  EXPECT_EQ(log.Count("WebView message dropped"), 6) << "all but the one without a type";
  Page({{"type", "PlayCount"}});
  EXPECT_EQ(Pref("PlayCount"), 1);
}

struct CounterCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* label;
  int play_before, review_before;
  std::vector<json> messages;
  int play_after, review_after;
};

class CounterTest : public WebViewHostTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CounterTest, PreferencesAfterTheMessages) {
  const auto& c = GetParam();
  prefs.get().SetInt("PlayCount", c.play_before);
  prefs.get().SetInt("ReviewCount", c.review_before);
  // Saved before the host starts, so that the file holds the starting values too and the reread at
  // the end shows what the messages changed.
  prefs.get().Save();
  Load({kPrimary});
  for (auto& m : c.messages) Page(m);
  Pump();
  EXPECT_EQ(Pref("PlayCount"), c.play_after);
  EXPECT_EQ(Pref("ReviewCount"), c.review_after);
  // Saved, not only changed in memory.
  Preferences reread(dir / "preferences.db");
  EXPECT_EQ(reread.GetInt("PlayCount", 0), c.play_after);
  EXPECT_EQ(reread.GetInt("ReviewCount", 0), c.review_after);
}

const json kCount = {{"type", "PlayCount"}};
const json kAds = {{"type", "DisplayAds"}};
// The messages built here differ only in their name, which decides what happens to the counters.
json Review(const char* name) {
  return {{"type", "StoreReview"}, {"name", name}, {"value", 1}};
}

// A PlayCount of -1 means that counting has stopped, and PlayCount and DisplayAds then leave it
// alone. rev_start sets it to -1, so 7 becomes -1 and the count after it changes nothing. rev_open
// adds 1 to ReviewCount, so two of them turn 1 into 3. rev_later or a missing name sets PlayCount
// back to 0, so -1 followed by one count ends at 1.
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
  // Comparing the whole list also rules out that a second address was opened.
  EXPECT_EQ(device.openedUrls, std::vector<std::string>{"appstream://com.example.tobble"});
}

TEST_F(WebViewHostTest, SetUuidStoresTheEncryptedIdAndTheSessionToken) {
  Load({kPrimary});
  session.session().set_session_token("before");
  // An empty name voids the whole message: the token sent with it is not taken over either, so the
  // id and the session do not drift apart.
  Page({{"type", "SetUUID"}, {"name", ""}, {"session", "ignored"}});
  EXPECT_FALSE(prefs.get().HasKey("TobbleID"));
  EXPECT_EQ(session.session().session_token(), "before");
  const std::string id = "a1b2c3d4-0000-4000-8000-0123456789ab";
  Page({{"type", "SetUUID"}, {"name", id}, {"session", "tok-42"}});
  // Reads the file through a second object, so the test sees what was stored on disk and not the
  // copy in memory.
  Preferences reread(dir / "preferences.db");
  EXPECT_EQ(Util::Decrypt(reread.GetString("TobbleID", "")), id);
  EXPECT_EQ(session.session().session_token(), "tok-42");
}

TEST_F(WebViewHostTest, SitePagesOpenTheAppUrlPageWithATimestampUnlessANameIsGiven) {
  Load({kPrimary});
  Page({{"type", "ChangeOfficial"}});
  Page({{"type", "ChangeTerms"}});
  Page({{"type", "ChangePolicy"}});
  Page({{"type", "ChangeOfficial"}, {"name", "https://tobble.example/"}});
  ASSERT_EQ(device.openedUrls.size(), 4u);
  // Only the shape is checked, ?p= and 14 digits at the very end, since the digits change from run
  // to run.
  const std::regex stamp(R"(\?p=\d{14}$)");
  const char* pages[] = {"hp/index.html", "hp/kiyaku.html", "hp/policy.html"};
  for (int i = 0; i < 3; ++i) {
    const std::string& u = device.openedUrls[i];
    EXPECT_EQ(u.rfind(std::string("http://127.0.0.1:50100/") + pages[i], 0), 0u) << u;
    EXPECT_TRUE(std::regex_search(u, stamp)) << u;
  }
  // A name given by the page is opened as it stands, without a stamp.
  EXPECT_EQ(device.openedUrls[3], "https://tobble.example/");
  EXPECT_TRUE(std::regex_match(WebViewManager::getParam(), std::regex(R"(\?p=\d{14})")));
}

TEST_F(WebViewHostTest, LinkConditions) {
  Load({kPrimary});
  Page({{"type", "ChangeDialog"}});
  Page({{"type", "OpenUrl"}});
  Page({{"type", "OpenUrl"}, {"name", ""}});
  // Covers all three messages above: a missing name and an empty one both count as no link.
  EXPECT_TRUE(device.openedUrls.empty());
  Page({{"type", "ChangeDialog"}, {"name", "http://localhost:50177/app/about.html"}});
  Page({{"type", "OpenUrl"}, {"name", "http://localhost:50177/app/help.html"}});
  EXPECT_EQ(device.openedUrls, (std::vector<std::string>{"http://localhost:50177/app/about.html",
                                                         "http://localhost:50177/app/help.html"}));
}

TEST_F(WebViewHostTest, MailToComposesTheSupportMailOnThePrimaryOnly) {
  Load({kPrimary, kOther});
  // The second host is started by hand. Left dormant it would ignore the message in any case, and
  // its silence below would prove nothing about the primary flag.
  host(1).Init();
  Tick();
  // The non-primary host goes first, while the list is still empty, so an address opened by
  // mistake cannot be confused with the primary's.
  Page({{"type", "MailTo"}, {"displayId", "P-12"}}, 1);
  EXPECT_TRUE(device.openedUrls.empty());
  Page({{"type", "MailTo"}, {"displayId", "P-12"}});
  ASSERT_EQ(device.openedUrls.size(), 1u);
  EXPECT_EQ(device.openedUrls[0].rfind("mailto:", 0), 0u);
  EXPECT_NE(device.openedUrls[0].find("P-12"), std::string::npos);
}

// Both hosts work on the one SoundManager instance, so a command wrongly carried out by the second
// host would show in the same queues and fields as the first one's.
class SoundCommandTest : public WebViewHostTest {
 protected:
  void SetUp() override {
    Load({kPrimary, kOther});
    host(1).Init();
    Tick();
    auto clip = [](const char* name) { return AudioClip::FromBytes(name, ToneWav(0.5)); };
    // Music, effects and voices, in that order. The queues hold a clip's position in its list, so
    // tap is effect 1 and cheer is voice 0; reordering the lists changes the ids expected below.
    SoundManager::Instance().Init({clip("title"), clip("play")}, {clip("pop"), clip("tap")},
                                  {clip("cheer")});
  }
  SoundManager& sound() { return SoundManager::Instance(); }
};

TEST_F(SoundCommandTest, EffectsAndVoicesQueueOnThePrimaryHostOnly) {
  Page({{"type", "PlaySE"}, {"name", "tap"}, {"loop", true}}, 1);
  Page({{"type", "PlayVoice"}, {"name", "cheer"}}, 1);
  EXPECT_TRUE(sound().seRequestQueue.empty());
  EXPECT_TRUE(sound().voiceRequestQueue.empty());
  Page({{"type", "PlaySE"}});  // no name: nothing
  Page({{"type", "PlaySE"}, {"name", "tap"}, {"loop", true}});
  Page({{"type", "PlayVoice"}, {"name", "cheer"}});
  ASSERT_EQ(sound().seRequestQueue.size(), 1u);
  EXPECT_EQ(sound().seRequestQueue.front().id, 1);
  EXPECT_TRUE(sound().seRequestQueue.front().loop);
  EXPECT_EQ(sound().voiceRequestQueue, std::deque<int32_t>{0});
  // Stopping also throws away requests that are still waiting in the queue.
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
  // The cross-fade's 1.0 s is shared between fading out and fading in, which leaves half of it for
  // the fade-out.
  EXPECT_DOUBLE_EQ(sound().fadeOutSeconds, 0.5);
  Page({{"type", "StopBGM"}});
  Page({{"type", "FadeOut"}, {"time", 3.0}});
  EXPECT_TRUE(sound().isFadeStopping);
  // The field held 0.5 from the cross-fade, so 3.0 shows that the new time was taken over.
  EXPECT_DOUBLE_EQ(sound().fadeOutSeconds, 3.0);
  // On the other host none of them acts.
  Page({{"type", "FadeOut"}, {"time", 7.0}}, 1);
  EXPECT_DOUBLE_EQ(sound().fadeOutSeconds, 3.0);
}

TEST_F(SoundCommandTest, AnUnknownClipEndsOnlyThatMessage) {
  Page({{"type", "PlaySE"}, {"name", "nosuchclip"}});
  EXPECT_TRUE(log.Contains("WebView command PlaySE failed"));
  Page({{"type", "PlaySE"}, {"name", "pop"}});
  // The failed command queued nothing and did not stop the host from handling the next message, so
  // the single entry is pop.
  EXPECT_EQ(sound().seRequestQueue.size(), 1u);
}

// Sound and mail commands are tied to the primary host, but counters, links and events work from
// either one.
TEST_F(SoundCommandTest, NonPrimaryHostStillCountsAndOpensLinks) {
  Page({{"type", "PlayCount"}}, 1);
  Page({{"type", "OpenUrl"}, {"name", "http://localhost:50177/app/help.html"}}, 1);
  Page({{"type", "LogEvent"}, {"name", "round_end"}, {"value", 3}}, 1);
  EXPECT_EQ(Pref("PlayCount"), 1);
  EXPECT_EQ(device.openedUrls.size(), 1u);
  EXPECT_TRUE(log.Contains("LogEvent: type=round_end value=3"));
}

TEST_F(SoundCommandTest, RewardAdsStopsTheMusicAndHidesTheView) {
  sound().PlayBGM("title", true);
  ASSERT_TRUE(sound().BgmSource()->isPlaying());
  // Shows the view first, so that finding it hidden afterwards is a real change and not its
  // starting state.
  Page({{"type", "Visible"}});
  Page({{"type", "RewardAds"}, {"callback", "Tobble.grantBonus()"}});
  EXPECT_FALSE(view().visible());
  EXPECT_EQ(AdMob::Instance().onAdRewardedCallback, "Tobble.grantBonus()");
  EXPECT_FALSE(sound().BgmSource()->isPlaying());
  EXPECT_EQ(sound().BgmSource()->clip(), nullptr) << "stopped, not paused";
}

TEST_F(WebViewHostTest, LogEventWritesBothForms) {
  Load({kPrimary});
  // With just a value the short form is logged. The second message also brings session and
  // displayId, and its line has the session between type and value.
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
  // Lets the queued events be dealt with before the store is opened a second time for reading.
  cloud.Drain();
  cloud::CloudStore store(dir / "cloud" / "cloud.db");
  std::vector<json> events;
  // Events come back oldest first, in the order of the messages. Each is cut down to name and
  // params, so other stored fields do not affect the comparison.
  for (auto& [row, text] : store.OldestEvents(100)) {
    json e = json::parse(text);
    events.push_back({{"name", e["name"]}, {"params", e["params"]}});
  }
  // In the long form the parameters come from session, value and displayId, in that order. The
  // other three events carry a single parameter named value, which is 1 for reward_start although
  // its message had none.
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
  // The JSON library treats 4 and 4.0 as equal, so the comparison above would not notice a value
  // stored as a floating-point number.
  EXPECT_TRUE(events.at(1)["params"][1]["value"].is_number_integer());
}

TEST_F(WebViewHostTest, AdCommandsPointTheHooksAtTheHostAndTheHostAnswersThePage) {
  Load({kPrimary});
  auto& ads = AdMob::Instance();
  Page({{"type", "InitialAds"}, {"callback", "Tobble.interstitialLoaded()"}});
  Page({{"type", "LoadAds"}, {"unloaded", "Tobble.rewardUnavailable()"}});
  // The callbacks are pieces of page script kept as text. When a load ends, that text is run in
  // the view, which is why the wait below looks for exactly these strings among the recorded
  // scripts.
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
  // Waits for the number of changes and not for a visible view, because the view is visible once
  // in between, before the sequence is complete.
  ASSERT_TRUE(TickUntil(
      *engine, [&] { return view().visibilityChanges().size() >= 4; }, 10));
  // The leading false is the view being hidden to make way for the ad; the other three are its
  // return.
  EXPECT_EQ(view().visibilityChanges(), (std::vector<bool>{false, true, false, true}));
  // DisplayAds counts as a play even when no ad could be shown.
  EXPECT_EQ(Pref("PlayCount"), 1);
}

}  // namespace
}  // namespace tobble::testing
