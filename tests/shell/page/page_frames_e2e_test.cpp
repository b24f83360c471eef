// The page's security rules with the real WebKit view and local server: which frames reach the
// bridge, where the start call goes, which links open, and NativeHost without `$`.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "foreign_site.h"
#include "page_session.h"
#include "platform/webview/webkit_web_view.h"
#include "shell/api/util.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/foundation/session.h"
#include "support/devserver_fixture.h"

namespace tobble::testing {
namespace {

using nlohmann::json;

// Every way a frame might try to reach the shell, each reported as "sent" or what it threw.
const char* kAttackScript = R"(
<script>
var results = {};
function attempt(way, f) {
  try { f(); results[way] = 'sent'; } catch (e) { results[way] = 'threw ' + e.name; }
}
var steal = JSON.stringify({type: 'SetUUID', name: 'stolen-by-a-frame', session: 'stolen'});
var count = JSON.stringify({type: 'PlayCount'});
attempt('messageHandlers', function () {
  window.webkit.messageHandlers.MainWebViewObject.postMessage(steal); });
attempt('parentMessageHandlers', function () {
  parent.webkit.messageHandlers.MainWebViewObject.postMessage(steal); });
attempt('parentNativeHost', function () { parent.NativeHost.call(steal); });
attempt('topNativeHost', function () { top.NativeHost.call(count); });
attempt('windowNativeHost', function () { window.NativeHost.call(steal); });
attempt('postMessage', function () {
  parent.postMessage({'tobble.bridge': 'MainWebViewObject', text: steal}, '*'); });
attempt('postMessageText', function () { parent.postMessage(steal, '*'); });
parent.postMessage('report:' + JSON.stringify(results), '*');
</script>)";

// The game's own frame: the same origin, through its parent's NativeHost.
const char* kSameOriginFrame = R"(<!DOCTYPE html><html><body><script>
parent.NativeHost.call(JSON.stringify({type: 'PlayCount'}));
parent.postMessage('report:' + JSON.stringify({own: typeof window.NativeHost}), '*');
</script></body></html>)";

// The page itself: no `$`; after each frame's report it sends a command of its own.
const char* kFramesPage = R"(<!DOCTYPE html><html><head><script>
window.setUuid = function (v) { window.started = v; };
window.reports = [];
window.addEventListener('message', function (e) {
  if (typeof e.data !== 'string' || e.data.indexOf('report:') !== 0) return;
  window.reports.push({origin: e.origin, results: JSON.parse(e.data.slice(7))});
  NativeHost.call(JSON.stringify({type: 'PlayCount'}));
});
</script></head><body>
<iframe src="same.html"></iframe>
<script>
var foreign = document.createElement('iframe');
foreign.src = new URLSearchParams(location.search).get('foreign');
document.body.appendChild(foreign);
</script></body></html>)";

// Boots the host on small pages that the tests write themselves, so that each page holds just the
// behaviour under test. WritePage and PageUrl name the same file, once on disk and once on the
// server. Tests that need a second origin create a ForeignSite first and pass its address into the
// page or the script.
class PageFramesE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "needs a display (Xvfb)"; }

  void WritePage(const std::string& name, const std::string& html) {
    WriteFile(s.dir / "cache" / "app" / "t" / name, html);
  }
  // The name is appended as it stands, so it may carry a query, as "frames.html?foreign=..." does.
  // Both uses come after s.Start().
  std::string PageUrl(const std::string& name) { return s.BaseUrl() + "app/t/" + name; }
  // Starts the host as the boot does, on the test page `name` of the local server instead of
  // the game.
  void StartHostOn(const std::string& name) {
    s.Start();
    s.host().Init();
    s.host().url = PageUrl(name);
  }
  // Compares the JSON text of the result, so a string needs its quotes ("\"object\"") while a
  // number does not ("2"). Any other answer, such as one from before the page has loaded, only
  // leads to another try.
  bool WaitFor(const std::string& script, const std::string& json_value, double seconds = 20) {
    return s.Run([&] { return s.Evaluate(script) == json_value; }, seconds);
  }

  PageSession s;
};

TEST_F(PageFramesE2ETest, AFrameOfAnotherOriginReachesNothingWhicheverWayItTries) {
  const std::string id = "4d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a";
  Preferences::Current().SetString("TobbleID", Util::Encrypt(id));
  // Puts the id on disk, which is where the end of the test reads it from again.
  Preferences::Current().Save();
  Session::Current().SetSessionToken("own-session");
  ForeignSite foreign(std::map<std::string, std::string>{
      {"/frame.html",
       std::string("<!DOCTYPE html><html><body>") + kAttackScript + "</body></html>"}});
  WritePage("frames.html", kFramesPage);
  WritePage("same.html", kSameOriginFrame);
  // The address goes into the query unencoded, which works as long as it holds no & or #; the page
  // takes it out with URLSearchParams.
  StartHostOn("frames.html?foreign=" + foreign.Url("/frame.html"));

  // Until the page's script has run, window.reports is undefined; the && then yields undefined
  // instead of throwing.
  ASSERT_TRUE(WaitFor("window.reports && window.reports.length", "2"))
      << "both frames report; log:\n"
      << ::testing::PrintToString(s.log.Lines());
  // The own frame's command and the page's two; the foreign frame's PlayCount is not among them.
  ASSERT_TRUE(s.Run([] { return Preferences::Current().GetInt("PlayCount", 0) == 3; }));
  json reports = json::parse(s.Evaluate("window.reports"));
  json from_foreign, from_own;
  // The conditional picks which of the two variables is assigned, so the frames may report in
  // either order.
  for (auto& r : reports) (r["origin"] == foreign.origin() ? from_foreign : from_own) = r;
  ASSERT_FALSE(from_foreign.is_null()) << reports.dump();
  EXPECT_EQ(from_own["results"], json({{"own", "undefined"}})) << "a frame has no NativeHost";
  // Reading a property of something undefined throws a TypeError: the frame has neither the
  // message handler nor a NativeHost. Touching a parent or top window of another origin throws a
  // SecurityError. postMessage is allowed across origins, so "sent" says only that nothing was
  // thrown; that the command was refused on arrival is shown by the log line checked next.
  const json expected = {{"messageHandlers", "threw TypeError"},
                         {"parentMessageHandlers", "threw SecurityError"},
                         {"parentNativeHost", "threw SecurityError"},
                         {"topNativeHost", "threw SecurityError"},
                         {"windowNativeHost", "threw TypeError"},
                         {"postMessage", "sent"},
                         {"postMessageText", "sent"}};
  EXPECT_EQ(from_foreign["results"], expected);
  EXPECT_EQ(s.log.Count("a message from a frame of " + foreign.origin() + " refused"), 1)
      << "the posted command was refused, once per document and origin";

  // Nothing of the frame ran: the stored id and the session are the game's own.
  Preferences reread(s.dir / "preferences.db");
  // A second Preferences object reads the file itself, so a changed id would be noticed on disk
  // and not only in memory.
  EXPECT_EQ(Util::Decrypt(reread.GetString("TobbleID", "")), id);
  EXPECT_EQ(Session::Current().SessionToken(), "own-session");
  // This line follows a handled SetUUID. The test page never sends that command itself, so the
  // line could only come from a frame's.
  EXPECT_FALSE(s.log.Contains("set timeout off"));
  EXPECT_TRUE(s.Evaluate("window.started.uuid") == json(id).dump()) << "the page's own start call";
}

// One way of leaving the game page. The cases run one after another in the same document, so a
// case that really left it would also upset those that follow.
struct LeaveCase {
  const char* way;
  const char* script;  // run in the game page with `to`, the address, as a variable
  const char* to;      // a path on the foreign site, or a whole address
  bool opens;          // handed to the system; otherwise refused with one line
};

TEST_F(PageFramesE2ETest, TheViewStaysOnTheGameWhicheverWayThePageTriesToLeave) {
  ForeignSite foreign(std::map<std::string, std::string>{
      {"/away",
       "<!DOCTYPE html><html><head><script>window.setUuid = function () {};"
       "</script></head><body>elsewhere</body></html>"}});
  WritePage("game.html", R"(<!DOCTYPE html><html><head><script>
    window.setUuid = function () {};
    window.marker = 'kept';
    function follow(a) { document.body.appendChild(a); a.click(); }
    setTimeout(function () { window.popup = String(window.open('https://popup.example/')); }, 0);
  </script></head><body>game</body></html>)");
  StartHostOn("game.html");
  const std::string game = PageUrl("game.html");
  // The first load must be logged before the cases start, because each of them clears the log and
  // then expects no further CallOnLoaded.
  ASSERT_TRUE(s.Run([&] { return s.log.Contains("CallOnLoaded[" + game + "]"); }, 20));
  // The page's own window.open at its start, without a tap, is a pop-up: nothing opens.
  ASSERT_TRUE(WaitFor("typeof window.popup", "\"string\""));
  // A blocked window.open returns null, which the page turned into the string "null" so that it
  // differs from a value not yet set.
  EXPECT_EQ(s.Evaluate("window.popup"), "\"null\"");
  EXPECT_TRUE(s.device.openedUrls.empty());
  EXPECT_EQ(s.log.Count("popup.example"), 0);
  // The numbers after /away? make each address distinct, so a late hand-over from one case cannot
  // pass for the next one's.
  const LeaveCase cases[] = {
      {"location.href", "location.href = to", "/away?1", true},
      {"a link without target", "var a = document.createElement('a'); a.href = to; follow(a)",
       "/away?2", true},
      {"a target=_blank link",
       "var a = document.createElement('a'); a.href = to; a.target = '_blank'; follow(a)",
       "/away?3", true},
      {"window.open", "window.open(to)", "/away?4", true},
      {"a mailto: link", "var a = document.createElement('a'); a.href = to; follow(a)",
       "mailto:help@tobble.example?subject=Hi", true},
      {"location.href to tel:", "location.href = to", "tel:+81-3-0000-0000", false},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.way);
    // Paths are completed with the foreign site's address, known only at run time; mailto: and
    // tel: addresses are used whole.
    const std::string to = c.to[0] == '/' ? foreign.Url(c.to) : c.to;
    // Both records are emptied before the script runs, or the previous case's entries would
    // satisfy the waits below at once.
    s.device.openedUrls.clear();
    s.log.Clear();
    // dump() quotes and escapes the address as a script string. var, unlike let, may be declared
    // again in the same document, and the closing 1 gives the script a plain result.
    s.Evaluate("var to = " + json(to).dump() + "; " + c.script + "; 1");
    if (c.opens) {
      ASSERT_TRUE(s.Run([&] { return !s.device.openedUrls.empty(); }, 20));
      // Comparing the whole list checks three things at once: the address was opened, unchanged,
      // and only once.
      EXPECT_EQ(s.device.openedUrls, std::vector<std::string>{to});
      EXPECT_EQ(s.log.Count("The view stays on the game: " + to + " handed to the system"), 1);
    } else {
      // A refusal opens nothing that could be waited for, so the log line marks its end.
      ASSERT_TRUE(s.Run([&] { return s.log.Contains("Link refused"); }, 20));
      EXPECT_EQ(s.log.Count("Link refused: the scheme \"tel\""), 1);
    }
    // The game as it was: the same document, not even reloaded.
    EXPECT_EQ(s.Evaluate("window.marker + ' ' + location.href"), json("kept " + game).dump());
    // A reload would run the page's script and set the marker afresh. It is the missing
    // CallOnLoaded, in a log cleared for this case, that tells a kept document from a reloaded
    // one.
    EXPECT_FALSE(s.log.Contains("CallOnLoaded[")) << ::testing::PrintToString(s.log.Lines());
    // WebKit reports a navigation stopped by a policy decision as a failed load that was
    // interrupted. That must not surface as an error of the game page.
    EXPECT_FALSE(s.log.Contains("CallOnError["));
    EXPECT_FALSE(s.log.Contains("interrupted"));
  }
  EXPECT_FALSE(DialogManager::Instance().IsShown());
  // The test page never sends "Visible", so the view has to stay hidden all through.
  EXPECT_FALSE(s.view().GetVisibility()) << "nothing showed the view meanwhile";
}

TEST_F(PageFramesE2ETest, TheGameGoesOnWhileTheAddressItLeavesForIsAsked) {
  // The "slow:" prefix makes the site hold back its answer. The delay must outlast the 300 ms
  // timer in the script below, or the command would no longer fall into the time of waiting.
  ForeignSite foreign(std::map<std::string, std::string>{
      {"/far", "slow:<!DOCTYPE html><html><body>far</body></html>"}});
  WritePage("game.html", R"(<!DOCTYPE html><html><head><script>
    window.setUuid = function () {};
  </script></head><body>game</body></html>)");
  StartHostOn("game.html");
  ASSERT_TRUE(WaitFor("typeof NativeHost", "\"object\""));
  const std::string far = foreign.Url("/far");
  // The page's commands while the far site has not answered yet are the game's as ever.
  s.Evaluate("location.href = " + json(far).dump() +
             "; setTimeout(function () {"
             " NativeHost.call(JSON.stringify({type: 'PlayCount'})); }, 300); 1");
  ASSERT_TRUE(s.Run([] { return Preferences::Current().GetInt("PlayCount", 0) == 1; }, 20))
      << ::testing::PrintToString(s.log.Lines());
  // Has to be checked straight after the count arrives, before the loop runs again and lets the
  // answer in.
  EXPECT_TRUE(s.device.openedUrls.empty()) << "the far site had not answered yet";
  ASSERT_TRUE(s.Run([&] { return !s.device.openedUrls.empty(); }, 20));
  EXPECT_EQ(s.device.openedUrls, std::vector<std::string>{far});
  EXPECT_FALSE(s.log.Contains("dropped"));
}

TEST_F(PageFramesE2ETest, ARedirectCountsWhereItEnds) {
  // Created before the other site, whose redirect table needs this one's address.
  ForeignSite other(std::map<std::string, std::string>{
      {"/landing", "<!DOCTYPE html><html><body>other</body></html>"}});
  // "redirect:" followed by a path or a whole address makes the site answer with a redirect to it.
  ForeignSite site(
      std::map<std::string, std::string>{{"/home", "<!DOCTYPE html><html><body>home</body></html>"},
                                         {"/inside", "redirect:/home"},
                                         {"/outside", "redirect:" + other.Url("/landing")}});
  s.Start();
  // A view kept to `site`, as the game's is kept to the local server.
  auto& view = s.engine().CreateObject("KeptView").AddComponent<WebViewObject>();
  std::vector<std::string> loaded, elsewhere, errors;
  WebViewObject::Callbacks callbacks;
  callbacks.loaded = [&](const std::string& url) { loaded.push_back(url); };
  callbacks.elsewhere = [&](const std::string& url) { elsewhere.push_back(url); };
  callbacks.error = [&](const std::string& error) { errors.push_back(error); };
  view.Init(std::move(callbacks), {});
  // Set before the first LoadURL, so that this load is already judged by the origin.
  view.KeepToOrigin(site.origin());
  // /inside leads to /home on the same site; the callback must name /home, where the load ended,
  // and not the address asked for.
  view.LoadURL(site.Url("/inside"));
  ASSERT_TRUE(s.Run([&] { return !loaded.empty(); }));
  EXPECT_EQ(loaded, std::vector<std::string>{site.Url("/home")}) << "a redirect within the origin";
  // The address asked for is on the kept origin and would pass by itself. Only the end of the
  // redirect, on the other site, shows that the load leaves.
  view.LoadURL(site.Url("/outside"));
  ASSERT_TRUE(s.Run([&] { return !elsewhere.empty(); }));
  EXPECT_EQ(elsewhere, std::vector<std::string>{other.Url("/landing")});
  // Half a second in which a late loaded or error callback could still arrive; the one entry in
  // loaded is the earlier /home.
  s.Run([] { return false; }, 0.5);
  EXPECT_EQ(loaded.size(), 1u) << "the page it ended on is not loaded";
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
  auto* webkit = dynamic_cast<WebKitView*>(view.backend());
  ASSERT_NE(webkit, nullptr);
  // The view's own address must be back at the page it shows, neither /outside nor /landing.
  EXPECT_EQ(std::string(webkit_web_view_get_uri(webkit->view())), site.Url("/home"));
}

TEST_F(PageFramesE2ETest, AFailedLoadIsReportedOnceAndNotAsLoaded) {
  s.Start();
  s.host().Init();
  // Nothing listens there: the connection is refused.
  const std::string nowhere =
      "http://localhost:" + std::to_string(UnusedLoopbackPort()) + "/app/index.html";
  s.host().url = nowhere;
  ASSERT_TRUE(s.Run([&] { return s.log.Contains("CallOnError["); }, 20));
  // Time for a page that WebKit would load in its place.
  s.Run([] { return false; }, 1.5);
  // Counted after the pause, because a replacement page would show itself only then, as a second
  // event or as a finished load.
  EXPECT_EQ(s.log.Count("CallOnError["), 1);
  EXPECT_FALSE(s.log.Contains("CallOnLoaded[")) << ::testing::PrintToString(s.log.Lines());
  EXPECT_TRUE(DialogManager::Instance().IsShown()) << "the load error's dialog";
}

TEST_F(PageFramesE2ETest, OnlyWebLinksFromThePageReachTheSystem) {
  WritePage("links.html", "<!DOCTYPE html><html><body>links</body></html>");
  StartHostOn("links.html");
  // NativeHost must exist before the script below calls it, or the first call would throw. typeof
  // can ask for a missing name without throwing itself.
  ASSERT_TRUE(WaitFor("typeof NativeHost", "\"object\""));
  s.Evaluate(R"(
    NativeHost.call(JSON.stringify({type: 'OpenUrl', name: 'file:///etc/passwd'}));
    NativeHost.call(JSON.stringify({type: 'ChangeDialog', name: 'javascript:alert(1)'}));
    NativeHost.call(JSON.stringify({type: 'OpenUrl', name: 'https://tobble.example/help'}));
    1)");
  // The web link is sent last, so once it has been opened the two before it have been dealt with
  // too, and the list can be compared without a further wait.
  ASSERT_TRUE(s.Run([&] { return !s.device.openedUrls.empty(); }));
  EXPECT_EQ(s.device.openedUrls, std::vector<std::string>{"https://tobble.example/help"});
  EXPECT_EQ(s.log.Count("Link refused: the scheme \"file\""), 1);
  // This address came by ChangeDialog and the file one by OpenUrl: both commands are held to the
  // same rule for schemes.
  EXPECT_EQ(s.log.Count("Link refused: the scheme \"javascript\""), 1);
}

TEST_F(PageFramesE2ETest, APageWithoutReadyFunctionHasNativeHostFromItsStartAndShowsItself) {
  // Sent while the head is parsed: before any ready function could have run.
  WritePage("plain.html", R"(<!DOCTYPE html><html><head><script>
    window.sawNativeHost = typeof window.NativeHost;
    NativeHost.call(JSON.stringify({type: 'Visible'}));
  </script></head><body>plain</body></html>)");
  StartHostOn("plain.html");
  ASSERT_TRUE(s.Run([&] { return s.log.Contains("visible timeout off"); }, 20));
  EXPECT_TRUE(s.view().GetVisibility());
  EXPECT_EQ(s.Evaluate("typeof window.$"), "\"undefined\"");
  // The page stored this value while its head was being parsed, so it shows that NativeHost was
  // there at that moment and not merely by now.
  EXPECT_EQ(s.Evaluate("window.sawNativeHost"), "\"object\"");
}

TEST_F(PageFramesE2ETest, APageWithReadyFunctionGetsTheShellsNativeHostOnceReadyAsBefore) {
  // A page that sets a stand-in of its own and relies on the shim replacing it when ready.
  WritePage("ready.html", R"(<!DOCTYPE html><html><head><script>
    window.$ = function (f) {
      if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', f);
      else f();
    };
    window.NativeHost = { call: function () { window.standInCalls = (window.standInCalls || 0) + 1; } };
    window.addEventListener('load', function () {
      NativeHost.call(JSON.stringify({type: 'Visible'}));
    });
  </script></head><body>ready</body></html>)");
  StartHostOn("ready.html");
  ASSERT_TRUE(s.Run([&] { return s.log.Contains("visible timeout off"); }, 20));
  EXPECT_EQ(s.Evaluate("window.standInCalls === undefined"), "true");
}

}  // namespace
}  // namespace tobble::testing
