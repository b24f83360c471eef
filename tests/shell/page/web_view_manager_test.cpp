// The web view manager: starting the view, loading the page, the start call and which messages
// are taken.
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

// With Init held back, ChangeWebView(true) neither enables the host nor creates the view object.
// The 30 ticks give a watch that had started too early the chance to raise its dialog.
TEST_F(WebViewHostTest, StaysDormantUntilInitAndChangeWebViewBeforeStartDoesNothing) {
  Load({kPrimary}, /*init=*/false);
  host().ChangeWebView(true);
  for (int i = 0; i < 30; ++i) Tick();
  EXPECT_FALSE(host().enabled());
  EXPECT_EQ(engine->Find(WebViewManager::kWebViewObjectName), nullptr);
  EXPECT_FALSE(dialogs().IsShown()) << "no load watch runs before Init";
}

// The view warmed while the boot's gates run is the one the start step loads the page into;
// a non-primary host warms nothing.
TEST_F(WebViewHostTest, TheViewWarmedBeforeInitIsTheOneThePageLoadsIn) {
  // Two hosts stand in one scene, and host(1) is the non-primary one. It goes first, so the null
  // check after it shows that its WarmUp made no object before the primary host makes one.
  Load({kPrimary, kOther}, /*init=*/false);
  host(1).WarmUp();
  EXPECT_EQ(engine->Find(WebViewManager::kWebViewObjectName), nullptr);
  host().WarmUp();
  host().WarmUp();  // once only
  GameObject* object = engine->Find(WebViewManager::kWebViewObjectName);
  ASSERT_NE(object, nullptr);
  // Kept as a raw pointer so that the check after Init can compare identity: the start step must
  // take over this very component, not make an equal one.
  auto* warmed = object->GetComponent<WebViewObject>();
  ASSERT_NE(warmed, nullptr);
  ASSERT_NE(warmed->headless(), nullptr);
  EXPECT_TRUE(warmed->headless()->warmed());
  // Warming stops short of the page: nothing is loaded, nothing is shown and the host is still
  // disabled. Those steps wait for Init.
  EXPECT_TRUE(warmed->headless()->LoadedUrls().empty());
  EXPECT_FALSE(warmed->headless()->visible());
  EXPECT_FALSE(host().enabled());

  host().Init();
  Tick();
  EXPECT_EQ(host().mainWebView.get(), warmed);
  EXPECT_EQ(warmed->headless()->LoadedUrls(), std::vector<std::string>{kPageUrl});
  // Find returns a single object, so it would not reveal a second view of the same name. Counting
  // over all the engine's objects does.
  int views = 0;
  for (const auto& o : engine->objects()) views += o->name() == WebViewManager::kWebViewObjectName;
  EXPECT_EQ(views, 1);
}

// Pins the state right after the start, before the page reports anything: an opaque view on the
// base layer with zero margins, hidden, with one URL requested and the shim in place.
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
  EXPECT_EQ(v.LoadedUrls(), std::vector<std::string>{kPageUrl});
  EXPECT_EQ(v.BridgeOrigin(), "http://localhost:50177");
  // The expected shim is built from the receiver name and the page's origin, both of which are
  // also checked literally here. Messages come back under that name, so renaming the view object
  // changes the script as well.
  const std::string shim = BuildBridgeShim(
      bridge_scripts::SendExpression("MainWebViewObject", "http://localhost:50177"));
  ASSERT_EQ(v.scripts().size(), 1u);
  EXPECT_EQ(v.scripts()[0], shim);
  // The shim is installed twice over: run once directly, and registered as a user script in its
  // wrapped form, tied to the page's origin. The size checks are ASSERTs because indexing an empty
  // list would be undefined.
  ASSERT_EQ(v.UserScripts().size(), 1u);
  EXPECT_EQ(v.UserScripts()[0].source, ShimWhereReadyFunction(shim));
  EXPECT_EQ(v.UserScripts()[0].origin, "http://localhost:50177");
  EXPECT_EQ(v.receiver(), "MainWebViewObject");
}

TEST_F(WebViewHostTest, NonPrimaryHostMakesAHiddenViewButLoadsNothingAndWatchesNothing) {
  Load({kOther});
  HeadlessWebView& v = view();
  EXPECT_FALSE(v.visible());
  EXPECT_TRUE(v.LoadedUrls().empty());
  EXPECT_TRUE(v.scripts().empty());
  EXPECT_TRUE(v.UserScripts().empty());
  // The ticks show that no load watch was started, since a running one would end in a dialog. The
  // load is then finished by hand to show that the start call is withheld as well, not just the
  // page load.
  for (int i = 0; i < 30; ++i) Tick();
  EXPECT_FALSE(dialogs().IsShown());
  v.FinishLoad("http://localhost:50177/app/index.html");
  EXPECT_TRUE(v.scripts().empty()) << "no start call from a non-primary host";
  EXPECT_EQ(host().mainWebView.get(),
            engine->Find("MainWebViewObject")->GetComponent<WebViewObject>());
}

// The web process ends: the page loads again with its watch started over; only a second end
// within a minute shows 0300, and that dialog's button restarts the game instead of quitting.
TEST_F(WebViewHostTest, AnEndedWebProcessReloadsThePageAndASecondWithinAMinuteShows300) {
  // The whole test is one timeline: a first end after 50 s, another 61 s later, and a third 59 s
  // after that. The FinishLoad and Visible after the first reload put the page back to normal
  // before the next end.
  Load({{{"primary", true}, {"timerCount", 120}}});
  HeadlessWebView& v = view();
  v.FinishLoad();
  Page({{"type", "Visible"}});
  ASSERT_TRUE(v.visible());
  Tick(50);
  v.Terminate("crashed");
  EXPECT_FALSE(v.visible());
  EXPECT_EQ(v.LoadedUrls(), (std::vector<std::string>{kPageUrl, kPageUrl}));
  EXPECT_EQ(v.scripts().size(), 3u) << "shim, start call, shim again";
  EXPECT_EQ(log.Count("The page's web process crashed: the page is loaded again"), 1);
  // isTimeout is true once the watch is over, whether it ran out or the page reported in. Visible
  // had set it, so false here means that the reload started the watch anew.
  EXPECT_FALSE(host().isTimeout) << "the reloaded page's watch runs";
  EXPECT_FALSE(dialogs().IsShown());

  // A minute and more later it is the first end again.
  v.FinishLoad();
  Page({{"type", "Visible"}});
  // The minute is measured from the latest end, not from the first. This tick puts 61 s between
  // two ends, so the page is reloaded; the later 59 s tick falls inside the minute, although about
  // 120 s have passed since the first end.
  Tick(61);
  v.Terminate("ended (out of memory)");
  EXPECT_EQ(v.LoadedUrls().size(), 3u);
  EXPECT_FALSE(dialogs().IsShown());

  // Within the minute: 0300, the page is not loaded again.
  Tick(59);
  v.Terminate("crashed");
  EXPECT_EQ(v.LoadedUrls().size(), 3u);
  ASSERT_TRUE(dialogs().IsShown());
  EXPECT_EQ(dialogs().ShownType(), DialogType::InitializeError);
  EXPECT_EQ(dialogs().ShownCode(), 300);
  // Hiding the dialog runs the action of its button, which is why the reload and quit counts are
  // read straight after it.
  dialogs().hide();
  EXPECT_EQ(boot.reloads, 1) << "the button restarts the game";
  EXPECT_EQ(device.quitCalls, 0) << "and does not quit";
}

TEST_F(WebViewHostTest, TimeoutShowsDialog302OnceWhenThePageNeverReportsReady) {
  Load({kPrimary});
  // The loop adds 0.8 s; the message's 0.9 s takes in the 0.1 s spent before it.
  for (int i = 0; i < 8; ++i) Tick(0.1);
  EXPECT_FALSE(dialogs().IsShown()) << "0.9 s of 1 s";
  // The first of these ticks reaches the 1 s limit nominally and the second passes it at 1.1 s, so
  // the result does not hang on how the 0.1 steps round when added up.
  Tick(0.1);
  Tick(0.1);
  ASSERT_TRUE(dialogs().IsShown());
  EXPECT_EQ(dialogs().ShownType(), DialogType::InitializeError);
  EXPECT_EQ(dialogs().ShownCode(), 302);
  EXPECT_TRUE(host().isTimeout);
  // Another 2 s, twice the limit. A second attempt would be refused while the dialog is up and
  // leave the "Already Called Dialog." line, so a count of 0 proves that the watch fired once.
  for (int i = 0; i < 20; ++i) Tick(0.1);
  EXPECT_EQ(log.Count("Already Called Dialog."), 0) << "the watch raised its dialog only once";
}

TEST_F(WebViewHostTest, LoadErrorThenTimeoutShowsOnly300) {
  Load({kPrimary});
  // A failed load raises 300 at once but leaves the watch running. The 1.5 s of ticks then take it
  // past its 1 s limit, and its 302 meets the open dialog, so the first code stays.
  view().FailLoad("Could not connect");
  EXPECT_TRUE(log.Contains("CallOnError[Could not connect]"));
  EXPECT_FALSE(view().visible());
  for (int i = 0; i < 15; ++i) Tick(0.1);
  EXPECT_EQ(dialogs().ShownCode(), 300);
  EXPECT_EQ(log.Count("Already Called Dialog."), 1) << "the later 302 was refused";
}

// Each type gets a fresh Load, but the log and the reload count carry over from round to round.
// They are therefore checked after the loop: of the three types, one alone reloads the scene.
TEST_F(WebViewHostTest, VisibleSetUuidAndReturnTitleEndTheWatch) {
  for (const char* type : {"Visible", "SetUUID", "ReturnTitle"}) {
    SCOPED_TRACE(type);
    Load({kPrimary});
    Page({{"type", type}});
    // Here isTimeout is set by the message itself, with no time run out. The 2 s of ticks that
    // follow would pass the 1 s limit if the watch were still going.
    EXPECT_TRUE(host().isTimeout);
    for (int i = 0; i < 20; ++i) Tick(0.1);
    EXPECT_FALSE(dialogs().IsShown());
  }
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
  // The id is stored enciphered and must reach the page in plain form, so this also covers the
  // deciphering on the way to the script.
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
  // The origin test around the call makes the script do nothing if the view stands on another
  // origin when it runs. Counts go out as quoted strings, -1 included, while js_files is pasted in
  // as the JSON text that the login gave.
  const std::string expected =
      "if (window.location.origin === \"http://localhost:50177\") {"
      "setUuid({uuid: '" +
      id +
      "', env: 'dev', locale: 'en-us', play: '-1', review: '2', "
      "group: 'b', js_files: [\"js/a.js\"]});}";
  // One shim and two start calls: finishing a load sends the start call each time but does not run
  // the shim again.
  ASSERT_EQ(view().scripts().size(), 3u);
  EXPECT_EQ(view().scripts()[1], expected);
  EXPECT_EQ(view().scripts()[2], expected);
  EXPECT_EQ(log.Count("CallOnLoaded[" + kPageUrl + "]"), 2);
  EXPECT_FALSE(log.Contains(id)) << "the user id is not written to the log in full";
  EXPECT_FALSE(view().visible()) << "only the page's Visible shows the view";
}

// A missing id becomes an empty quoted string, while a missing group or login becomes a bare null.
// The two searches leave out the play and review values, which this test does not fix.
TEST_F(WebViewHostTest, NoStoredIdNoGroupNoLoginGiveEmptyIdAndNulls) {
  Load({kPrimary});
  view().FinishLoad();
  ASSERT_EQ(view().scripts().size(), 2u);
  EXPECT_NE(view().scripts()[1].find("setUuid({uuid: '', env: 'dev'"), std::string::npos);
  EXPECT_NE(view().scripts()[1].find("group: null, js_files: null});"), std::string::npos);
}

// The boot's rule for an id that cannot be deciphered holds here too: it is dropped, and the
// page still gets its start call, with no id.
TEST_F(WebViewHostTest, UndecipherableStoredIdIsDroppedAndThePageStartsWithoutOne) {
  prefs.get().SetString("TobbleID", "not*base64");
  Load({kPrimary});
  view().FinishLoad();
  ASSERT_EQ(view().scripts().size(), 2u);
  EXPECT_NE(view().scripts()[1].find("setUuid({uuid: '', env: 'dev'"), std::string::npos);
  EXPECT_TRUE(log.Contains("Stored user id cannot be read"));
  // A newly opened Preferences reads the file itself, so a key removed in memory alone would still
  // be found.
  EXPECT_FALSE(Preferences(dir / "preferences.db").HasKey("TobbleID")) << "dropped on disk";
}

TEST_F(WebViewHostTest, OfflineAtLoadShows301AndSendsNoStartCall) {
  Load({kPrimary});
  // The network is cut after Load, so the shim is already in and the check under test is the one
  // made when the page finishes loading.
  device.reachable = false;
  view().FinishLoad();
  EXPECT_TRUE(log.Contains("WebView起動不可"));
  EXPECT_EQ(dialogs().ShownCode(), 301);
  EXPECT_EQ(view().scripts().size(), 1u) << "only the shim";
  EXPECT_FALSE(view().visible());
}

TEST_F(WebViewHostTest, MessagesFromAnotherOriginAreDroppedWithALogLine) {
  Load({kPrimary});
  const std::string msg = json{{"type", "PlayCount"}}.dump();
  // Each URI breaks one part of the origin: host, port, scheme, and last the whole of it.
  // PlayCount serves as the probe because taking it raises a stored counter.
  for (const char* uri : {"http://evil.example/app/index.html", "http://localhost:50178/app/",
                          "https://localhost:50177/app/index.html", ""}) {
    view().DeliverMessageFrom(msg, uri);
  }
  EXPECT_EQ(Pref("PlayCount"), 0);
  EXPECT_EQ(log.Count("dropped (only http://localhost:50177 may send)"), 4);
  // The host is compared without regard to case, and path and query play no part, so this one is
  // taken and the counter goes from 0 to 1.
  view().DeliverMessageFrom(msg, "http://LOCALHOST:50177/app/index.html?x=1");
  EXPECT_EQ(Pref("PlayCount"), 1);
}

TEST_F(WebViewHostTest, TypesMatchExactlyAndEveryCommandIsKnown) {
  Load({kPrimary});
  // Case, trailing, leading and inner spaces: the type is neither trimmed nor folded before the
  // lookup.
  for (const char* type : {"playcount", "PlayCount ", " PlayCount", "PLAYCOUNT", "Play Count"})
    Page({{"type", type}});
  EXPECT_EQ(Pref("PlayCount"), 0);
  Page({{"type", "PlayCount"}});
  EXPECT_EQ(Pref("PlayCount"), 1);
  // A command added or removed has to change this number too.
  EXPECT_EQ(WebViewManager::CommandNames().size(), 30u);
}

TEST_F(WebViewHostTest, MalformedMessagesAreDroppedAndLaterOnesStillWork) {
  Load({kPrimary});
  // Seven messages, six log lines: the object without a type is passed over without this line. A
  // member of the wrong kind drops the whole message, so the PlayCount with a string value does
  // not count.
  for (const char* msg : {"", "not json", "[1,2]", "{\"type\":", "{\"name\":\"x\"}",
                          "{\"type\":\"PlayCount\",\"value\":\"1\"}", "{\"type\":[\"PlayCount\"]}"})
    view().DeliverMessage(msg);
  EXPECT_EQ(Pref("PlayCount"), 0);
  EXPECT_EQ(log.Count("WebView message dropped"), 6) << "all but the one without a type";
  Page({{"type", "PlayCount"}});
  EXPECT_EQ(Pref("PlayCount"), 1);
}

// The line names the command the page meant, so a studio finds the call in its script.
TEST_F(WebViewHostTest, ADroppedMessageNamesItsCommandAndTheFault) {
  Load({kPrimary});
  const std::pair<const char*, std::string> cases[] = {
      {R"({"type":"LogEvent","name":"x","value":"2"})",
       "(command \"LogEvent\"): member 'value' must be a 32-bit whole number"},
      {R"({"type":"PlaySE","name":"tap","loop":1})",
       "(command \"PlaySE\"): member 'loop' must be true or false"},
      {R"({"type":"PlayBGM","name":7})", "(command \"PlayBGM\"): member 'name' must be a string"},
      {R"({"type":7})", "(no command): member 'type' must be a string"},
      {"not json", "(no command): not JSON"},
  };
  for (const auto& [msg, said] : cases) {
    // Clearing before each case lets the whole log be compared with one line, which also shows
    // that a dropped command logs nothing further. The command is named when its type could be
    // read; a type of 7 gives "(no command)".
    log.Clear();
    view().DeliverMessage(msg);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"WebView message dropped " + said}) << msg;
  }
}

}  // namespace
}  // namespace tobble::testing
