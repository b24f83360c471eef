// The page's security rules with the real WebKit view and local server: which frames reach the
// bridge, where the start call goes, which links open, and NativeHost without `$`.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "api/util.h"
#include "foreign_site.h"
#include "foundation/session.h"
#include "page_session.h"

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

class PageFramesE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "needs a display (Xvfb)"; }

  void WritePage(const std::string& name, const std::string& html) {
    WriteFile(s.dir / "cache" / "app" / "t" / name, html);
  }
  std::string PageUrl(const std::string& name) { return s.BaseUrl() + "app/t/" + name; }
  // Starts the host as the boot does, on the test page `name` of the local server instead of
  // the game.
  void StartHostOn(const std::string& name) {
    s.Start();
    s.host().Init();
    s.host().url = PageUrl(name);
  }
  bool WaitFor(const std::string& script, const std::string& json_value, double seconds = 20) {
    return s.Run([&] { return s.Evaluate(script) == json_value; }, seconds);
  }

  PageSession s;
};

TEST_F(PageFramesE2ETest, AFrameOfAnotherOriginReachesNothingWhicheverWayItTries) {
  const std::string id = "4d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a";
  Preferences::Current().SetString("TobbleID", Util::Encrypt(id));
  Preferences::Current().Save();
  Session::Current().set_session_token("own-session");
  ForeignSite foreign(std::map<std::string, std::string>{
      {"/frame.html",
       std::string("<!DOCTYPE html><html><body>") + kAttackScript + "</body></html>"}});
  WritePage("frames.html", kFramesPage);
  WritePage("same.html", kSameOriginFrame);
  StartHostOn("frames.html?foreign=" + foreign.Url("/frame.html"));

  ASSERT_TRUE(WaitFor("window.reports && window.reports.length", "2"))
      << "both frames report; log:\n"
      << ::testing::PrintToString(s.log.Lines());
  // The own frame's command and the page's two; the foreign frame's PlayCount is not among them.
  ASSERT_TRUE(s.Run([] { return Preferences::Current().GetInt("PlayCount", 0) == 3; }));
  json reports = json::parse(s.Evaluate("window.reports"));
  json from_foreign, from_own;
  for (auto& r : reports) (r["origin"] == foreign.origin() ? from_foreign : from_own) = r;
  ASSERT_FALSE(from_foreign.is_null()) << reports.dump();
  EXPECT_EQ(from_own["results"], json({{"own", "undefined"}})) << "a frame has no NativeHost";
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
  EXPECT_EQ(Util::Decrypt(reread.GetString("TobbleID", "")), id);
  EXPECT_EQ(Session::Current().session_token(), "own-session");
  EXPECT_FALSE(s.log.Contains("set timeout off"));
  EXPECT_TRUE(s.Evaluate("window.started.uuid") == json(id).dump()) << "the page's own start call";
}

TEST_F(PageFramesE2ETest, APageOfAnotherOriginTheViewIsSentOnToGetsNoStartCall) {
  Preferences::Current().SetString("TobbleID",
                                   Util::Encrypt("9a8b7c6d-0000-4000-8000-000000000001"));
  ForeignSite foreign(
      std::map<std::string, std::string>{{"/landing.html", R"(<!DOCTYPE html><html><head><script>
    window.setUuid = function (v) { document.title = 'start call with ' + v.uuid; };
    document.title = 'landed';
  </script></head><body>elsewhere</body></html>)"}});
  // The game page sends the view on once it has had its own start call.
  WritePage("go.html", R"(<!DOCTYPE html><html><head><script>
    window.setUuid = function (v) {
      location.replace(new URLSearchParams(location.search).get('to'));
    };
  </script></head><body>leaving</body></html>)");
  const std::string landing = foreign.Url("/landing.html");
  StartHostOn("go.html?to=" + landing);
  ASSERT_TRUE(s.Run([&] { return s.log.Contains("CallOnLoaded[" + landing + "]"); }, 20));
  EXPECT_EQ(
      s.log.Count("setUuid not sent: " + landing + " is not a page of " + OriginOf(s.BaseUrl())),
      1);
  EXPECT_EQ(s.log.Count("setUuid uuid="), 1) << "only the game page got its start call";
  EXPECT_EQ(s.Evaluate("document.title"), "\"landed\"");
  EXPECT_EQ(s.Evaluate("typeof window.NativeHost"), "\"undefined\"");
}

TEST_F(PageFramesE2ETest, OnlyWebLinksFromThePageReachTheSystem) {
  WritePage("links.html", "<!DOCTYPE html><html><body>links</body></html>");
  StartHostOn("links.html");
  ASSERT_TRUE(WaitFor("typeof NativeHost", "\"object\""));
  s.Evaluate(R"(
    NativeHost.call(JSON.stringify({type: 'OpenUrl', name: 'file:///etc/passwd'}));
    NativeHost.call(JSON.stringify({type: 'ChangeDialog', name: 'javascript:alert(1)'}));
    NativeHost.call(JSON.stringify({type: 'OpenUrl', name: 'https://tobble.example/help'}));
    1)");
  ASSERT_TRUE(s.Run([&] { return !s.device.openedUrls.empty(); }));
  EXPECT_EQ(s.device.openedUrls, std::vector<std::string>{"https://tobble.example/help"});
  EXPECT_EQ(s.log.Count("Link refused: the scheme \"file\""), 1);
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
