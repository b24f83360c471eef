// The page's rules over the recording view: the start call only into the local origin, links
// by scheme, the developer mode's log lines and the page's notes.
#include <gtest/gtest.h>

#include "api/util.h"
#include "dialogs/dialog_manager.h"
#include "engine/webview/page_notes.h"
#include "host_fixture.h"
#include "webview/page_links.h"

namespace tobble::testing {
namespace {

using nlohmann::json;

// A host that loads the page and gives it 1 s to report that it is visible.
const json kPrimary = {{"primary", true}, {"timerCount", 1.0}};

class PageRulesTest : public HostTest {
 protected:
  void DevtoolsFlag(bool on) { settings.get().Mutable()["devtools"] = on; }
  // Looks for the call anywhere in a script, because it is wrapped in an origin check and does not
  // stand at the start. The count covers every script recorded so far, not just those of the last
  // load.
  int StartCalls() {
    int n = 0;
    for (auto& s : view().scripts()) n += s.find("setUuid(") != std::string::npos;
    return n;
  }
};

TEST_F(PageRulesTest, TheStartCallGoesOnlyIntoPagesOfTheLocalOrigin) {
  prefs.get().SetString("TobbleID", Util::Encrypt("5e6f7a8b-0000-4000-8000-aabbccddeeff"));
  Load({kPrimary});
  for (const char* elsewhere :
       {"http://127.0.0.1:50177/app/index.html", "http://localhost:50178/app/index.html",
        "https://localhost:50177/app/index.html", "http://evil.example/app/index.html",
        "about:blank", "file:///app/index.html"}) {
    SCOPED_TRACE(elsewhere);
    log.Clear();
    view().FinishLoad(elsewhere);
    EXPECT_EQ(StartCalls(), 0);
    EXPECT_EQ(log.Count("setUuid not sent: " + std::string(elsewhere) +
                        " is not a page of http://localhost:50177"),
              1);
  }
  // Host names ignore letter case and a query is not part of the origin, so this address counts as
  // local. The one call found is also the only one of the whole test.
  view().FinishLoad("http://LOCALHOST:50177/app/index.html?again=1");
  ASSERT_EQ(StartCalls(), 1);
  // Where the script runs it checks the document's origin once more.
  EXPECT_EQ(
      view().scripts().back().rfind(
          "if (window.location.origin === \"http://localhost:50177\") {setUuid({uuid: '5e6f", 0),
      0u);
}

// An address a page might ask to open and what has to come of it. The logged text is looked at
// only for refusals, so it stays empty for links that open.
struct LinkCase {
  const char* url;
  bool opens;
  const char* logged;  // part of the one log line of a refusal
};

class PageLinkTest : public PageRulesTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PageLinkTest, OnlyWebMailAndStoreLinksReachTheSystem) {
  const LinkCase& c = GetParam();
  Load({kPrimary});
  // These four message types carry an address in their name field and have to follow the same
  // rule. Both records are cleared in each round, so that one type's result cannot pass for the
  // next one's.
  for (const char* type : {"OpenUrl", "ChangeDialog", "ChangeOfficial", "ChangeTerms"}) {
    SCOPED_TRACE(type);
    device.openedUrls.clear();
    log.Clear();
    Page({{"type", type}, {"name", c.url}});
    EXPECT_EQ(device.openedUrls.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      // The size check above does not end the test; at() throws on an empty list where an index
      // would read past its end.
      EXPECT_EQ(device.openedUrls.at(0), c.url);
      EXPECT_FALSE(log.Contains("Link refused"));
    } else {
      EXPECT_EQ(log.Count("Link refused"), 1);
      EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
  }
}

// Letter case in the scheme makes no difference: HTTPS opens, and JavaScript is refused and logged
// in lower case. A leading space leaves no scheme to be found, and a space or line break inside an
// otherwise permitted https address is enough to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Schemes, PageLinkTest,
    ::testing::Values(
        LinkCase{"https://tobble.example/help?x=1", true, ""},
        LinkCase{"http://localhost:50177/app/help.html", true, ""},
        LinkCase{"HTTPS://tobble.example/", true, ""},
        LinkCase{"mailto:support@tobble.example?subject=Hi", true, ""},
        LinkCase{"appstream://com.example.tobble", true, ""},
        LinkCase{"market://details?id=com.example.tobble", true, ""},
        LinkCase{"file:///etc/passwd", false, "the scheme \"file\" is not one a page may open"},
        LinkCase{"javascript:alert(1)", false, "the scheme \"javascript\""},
        LinkCase{"JavaScript:alert(1)", false, "the scheme \"javascript\""},
        LinkCase{"data:text/html,<b>x</b>", false, "the scheme \"data\""},
        LinkCase{"intent://x#Intent;end", false, "the scheme \"intent\""},
        LinkCase{"ftp://example.org/x", false, "the scheme \"ftp\""},
        LinkCase{" https://tobble.example/", false, "no scheme"},
        LinkCase{"/app/help.html", false, "no scheme"},
        LinkCase{"https://tobble.example/a b", false, "not a valid https address"},
        LinkCase{"https://tobble.example/\nfile:///x", false, "not a valid https address"}));

TEST_F(PageRulesTest, TheStorePageOfTheReviewPromptIsAStoreLink) {
  device.packageId = "com.example.tobble";
  EXPECT_TRUE(IsPageLinkScheme(LinkScheme("market://details?id=x")));
  EXPECT_TRUE(IsPageLinkScheme(LinkScheme("appstream://com.example.tobble")));
  Load({kPrimary});
  // The message carries no address. The one opened is made on the host's side, and it still has to
  // use a scheme that a page link may have.
  Page({{"type", "StoreReview"}, {"name", "rev_start"}, {"value", 1}});
  ASSERT_EQ(device.openedUrls.size(), 1u);
  EXPECT_TRUE(IsPageLinkScheme(LinkScheme(device.openedUrls[0]))) << device.openedUrls[0];
}

TEST_F(PageRulesTest, DeveloperModeLogsEveryMessageWithItsFieldsAndTheIdCut) {
  device.developmentBuild = true;
  Load({kPrimary});
  const std::string id = "a1b2c3d4-0000-4000-8000-0123456789ab";
  // The session field is sent but must not show up in the expected line, which lists just name and
  // loop for this command.
  Page({{"type", "PlaySE"}, {"name", "tap"}, {"loop", true}, {"session", "not read"}});
  // Ids and tokens are logged as their first four characters and their length: the 36-character id
  // becomes a1b2…(36) and the 13-character token tok-…(13).
  Page({{"type", "SetUUID"}, {"name", id}, {"session", "tok-secret-42"}});
  // The line break has to come out as a backslash and an n, or one message would fill two log
  // lines.
  Page({{"type", "LogEvent"}, {"name", "x\ny"}, {"value", 3}});
  Page({{"type", "NoSuchCommand"}, {"name", "n"}});
  Page({{"name", "typeless"}});
  Page({{"type", "OpenUrl"}});
  const auto lines = log.Lines();
  // Compares whole lines and wants exactly one match, so extra text or a repeated line fails.
  auto has = [&](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line) == 1;
  };
  EXPECT_TRUE(has(R"(Bridge: PlaySE name="tap" loop=true)"));
  EXPECT_TRUE(has("Bridge: SetUUID name=a1b2…(36) session=tok-…(13)"));
  EXPECT_TRUE(has(R"(Bridge: LogEvent name="x\ny" session=(none) value=3 displayId=(none))"));
  EXPECT_TRUE(has(R"(Bridge: unknown command "NoSuchCommand" (dropped))"));
  EXPECT_TRUE(has("Bridge: a message without a type (dropped)"));
  EXPECT_TRUE(has("Bridge: OpenUrl name=(none) (skipped: needs name not empty)"));
  EXPECT_EQ(log.Count("Bridge: "), 6) << "one line per message";
  // Searches the complete log, so the full id may not slip out through some other line either.
  EXPECT_FALSE(log.Contains(id));
  EXPECT_FALSE(log.Contains("tok-secret-42"));
}

TEST_F(PageRulesTest, DeveloperModeIsOnInDevelopmentBuildsAndWithDevtools) {
  struct Case {
    bool development, devtools, developer, inspector;
  };
  // Either flag turns developer mode on, but the inspector follows devtools alone.
  for (const Case c : {Case{false, false, false, false}, Case{true, false, true, false},
                       Case{false, true, true, true}, Case{true, true, true, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << "development " << c.development << " devtools " << c.devtools);
    device.developmentBuild = c.development;
    DevtoolsFlag(c.devtools);
    log.Clear();
    Load({kPrimary});
    EXPECT_EQ(view().options().developer, c.developer);
    EXPECT_EQ(view().options().openInspector, c.inspector);
    Page({{"type", "PlayCount"}});
    Page({{"type", "Nope"}});
    // One message is a known command and the other is not; developer mode logs a line for both,
    // hence 2.
    EXPECT_EQ(log.Count("Bridge: "), c.developer ? 2 : 0);
  }
}

TEST_F(PageRulesTest, TheLogSaysThatNoVisibleCameBeforeDialog302) {
  device.developmentBuild = false;
  Load({kPrimary});
  // Twelve ticks of 0.1 s go past the 1 s limit. The dialog code is checked first, to show that
  // the watch has really run out.
  for (int i = 0; i < 12; ++i) Tick(0.1);
  ASSERT_EQ(DialogManager::Instance().shownCode(), 302);
  const auto lines = log.Lines();
  auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("The page sent no \"Visible\" within 1 s (" + kPageUrl + ")", 0) == 0;
  });
  ASSERT_NE(said, lines.end());
  EXPECT_EQ(log.Count("sent no \"Visible\""), 1);
}

TEST_F(PageRulesTest, ThePagesNotesAreOneLineEachWithSourceAndLine) {
  Load({kPrimary});
  const std::string src = "http://localhost:50177/app/game.min.js";
  // A note with a source ends in source:line. With an empty source the place becomes "(unknown
  // source)" and the line number is left out, which gives the doubled parentheses.
  const std::pair<json, std::string> cases[] = {
      {{{"kind", "console"}, {"level", "log"}, {"text", "hello 42"}, {"source", src}, {"line", 12}},
       "Page console.log: hello 42 (" + src + ":12)"},
      {{{"kind", "console"},
        {"level", "warn"},
        {"text", "two\nlines"},
        {"source", src},
        {"line", 3}},
       "Page console.warn: two\\nlines (" + src + ":3)"},
      {{{"kind", "error"}, {"text", "Error: boom"}, {"source", src}, {"line", 7}},
       "Page error: Error: boom (" + src + ":7)"},
      {{{"kind", "error"}, {"text", "Unhandled rejection: nope"}, {"source", ""}, {"line", 0}},
       "Page error: Unhandled rejection: nope ((unknown source))"},
      {{{"kind", "refused"}, {"origin", "http://127.0.0.1:41234"}},
       "WebView MainWebViewObject: a message from a frame of http://127.0.0.1:41234 refused "
       "(only http://localhost:50177 may send)"},
      {json("not a note"), "WebView MainWebViewObject: a page note not understood: \"not a note\""},
  };
  for (const auto& [note, line] : cases) {
    view().DeliverNote(note.dump());
    EXPECT_EQ(log.Lines().back(), line);
  }
  const std::string huge(5000, 'x');
  // The limit is above 1000 to leave room for whatever marks the cut; 5000 characters must not
  // pass through whole.
  EXPECT_LT(OneLine(huge).size(), 1100u);
  // A tab has a short escape of its own, while the control byte 1 is written as \x and two hex
  // digits.
  EXPECT_EQ(OneLine("a\tb\x01"), "a\\tb\\x01");
}

}  // namespace
}  // namespace tobble::testing
