// The page's rules over the recording view: the start call only into the local origin, links
// by scheme, the view kept on the game, the developer mode's log lines and the page's notes.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "host_fixture.h"
#include "platform/webview/page_notes.h"
#include "shell/api/util.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/foundation/game_data.h"
#include "shell/page/internal/page_links.h"

namespace tobble::testing {
namespace {

using nlohmann::json;

// One scene host as Load and HostScene take it. The timerCount of 1.0 is the limit the dialog 302
// test runs past with its ticks.
const json kPrimary = {{"primary", true}, {"timerCount", 1.0}};

class PageRulesTest : public HostTest {
 protected:
  // Writes into the options already in place for the test. Tests call it before Load, because they
  // check what the view was given when it was made.
  void DevtoolsFlag(bool on) { settings.get().MutableOptions().devtools = on; }
  // Counts recorded scripts that contain a call of setUuid; each comparison adds 0 or 1. The
  // number runs over all scripts the view has kept, so a test that wants only new calls compares
  // with an earlier count.
  int StartCalls() {
    int n = 0;
    for (auto& s : view().scripts()) n += s.find("setUuid(") != std::string::npos;
    return n;
  }
};

TEST_F(PageRulesTest, TheStartCallGoesOnlyIntoPagesOfTheLocalOrigin) {
  // The preference holds the id encrypted, so the test stores it that way. It has to be there
  // before Load, and its first four characters, 5e6f, turn up in the script checked at the end.
  prefs.get().SetString("TobbleID", Util::Encrypt("5e6f7a8b-0000-4000-8000-aabbccddeeff"));
  Load({kPrimary});
  for (const char* elsewhere :
       {"http://127.0.0.1:50177/app/index.html", "http://localhost:50178/app/index.html",
        "https://localhost:50177/app/index.html", "http://evil.example/app/index.html",
        "about:blank", "file:///app/index.html"}) {
    SCOPED_TRACE(elsewhere);
    // Cleared for each address, so that the count of one below means one line for this load and
    // not a sum over the loop.
    log.Clear();
    view().FinishLoad(elsewhere);
    EXPECT_EQ(StartCalls(), 0);
    EXPECT_EQ(log.Count("setUuid not sent: " + std::string(elsewhere) +
                        " is not a page of http://localhost:50177"),
              1);
  }
  // Host names compare without regard to case, and path and query are no part of an origin, so
  // this address passes. One call in total also confirms that the six loads before left none
  // behind.
  view().FinishLoad("http://LOCALHOST:50177/app/index.html?again=1");
  // An ASSERT, because back() below must not be called on an empty list of scripts.
  ASSERT_EQ(StartCalls(), 1);
  // Where the script runs it checks the document's origin once more.
  EXPECT_EQ(
      view().scripts().back().rfind(
          "if (window.location.origin === \"http://localhost:50177\") {setUuid({uuid: '5e6f", 0),
      0u);
}

// One address and what should become of it. For an address that opens, logged is empty and is not
// looked at.
struct LinkCase {
  const char* url;
  bool opens;
  const char* logged;  // part of the one log line of a refusal
};

class PageLinkTest : public PageRulesTest, public ::testing::WithParamInterface<LinkCase> {};

// Sends one address through four message types and expects the same verdict from each: either the
// system gets the address exactly as written, or nothing opens and one line gives the reason.
TEST_P(PageLinkTest, OnlyWebMailAndStoreLinksReachTheSystem) {
  const LinkCase& c = GetParam();
  Load({kPrimary});
  // ChangeOfficial and ChangeTerms open a page of their own when no name comes. With a name they
  // open that instead, so the name has to pass the same link rule as in OpenUrl.
  for (const char* type : {"OpenUrl", "ChangeDialog", "ChangeOfficial", "ChangeTerms"}) {
    SCOPED_TRACE(type);
    device.openedUrls.clear();
    log.Clear();
    Page({{"type", type}, {"name", c.url}});
    EXPECT_EQ(device.openedUrls.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_EQ(device.openedUrls.at(0), c.url);
      EXPECT_FALSE(log.Contains("Link refused"));
    } else {
      EXPECT_EQ(log.Count("Link refused"), 1);
      EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
  }
}

// The scheme is compared without case: HTTPS opens, and JavaScript is refused under its lower-case
// name. An allowed scheme is not enough, as a space or line break inside an https address refuses
// it. A leading space means that no scheme is found at all.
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

// Tries five addresses both as a navigation and as a new window. Neither way may change the
// current address or bring another start call; the address goes to the system or is refused by the
// same scheme rule as a link message.
TEST_F(PageRulesTest, WhereThePageTriesToTakeTheViewIsALinkAndTheViewStays) {
  Load({kPrimary});
  EXPECT_EQ(view().KeptOrigin(), "http://localhost:50177");
  view().FinishLoad(kPageUrl);
  // Taken after the game page has finished loading, so that its own start call is in the baseline
  // and only later ones would show.
  const int start_calls = StartCalls();
  const std::pair<std::string, bool> ways[] = {
      {"https://tobble.example/news?x=1", true},
      {"http://localhost:50178/app/index.html", true},  // another port is another origin
      {"mailto:help@tobble.example", true},
      {"tel:+81-3-0000-0000", false},
      {"file:///etc/passwd", false},
  };
  for (bool window : {false, true}) {
    for (const auto& [address, opens] : ways) {
      SCOPED_TRACE(address + (window ? " (a window)" : ""));
      device.openedUrls.clear();
      log.Clear();
      if (window)
        view().OpenWindow(address);
      else
        view().Navigate(address);
      EXPECT_EQ(device.openedUrls,
                opens ? std::vector<std::string>{address} : std::vector<std::string>{});
      // Exactly one line is required before Lines()[0] is read below; an empty log would make that
      // access invalid.
      ASSERT_EQ(log.Lines().size(), 1u) << "one line each";
      // The refused scheme is cut from the address up to its first colon: "tel:+81-3-0000-0000"
      // gives "tel", so the line must begin with: Link refused: the scheme "tel".
      const std::string expected =
          opens ? "The view stays on the game: " + address + " handed to the system"
                : "Link refused: the scheme \"" + address.substr(0, address.find(':')) + "\"";
      // rfind with position 0 matches only at the start, so this is a prefix test and leaves the
      // rest of the line open.
      EXPECT_EQ(log.Lines()[0].rfind(expected, 0), 0u) << log.Lines()[0];
      EXPECT_EQ(view().CurrentUrl(), kPageUrl);
    }
  }
  EXPECT_EQ(StartCalls(), start_calls);
  // A page of the game's origin loads as before, with its start call.
  view().Navigate("http://localhost:50177/app/other.html");
  EXPECT_EQ(StartCalls(), start_calls + 1);
  EXPECT_EQ(view().CurrentUrl(), "http://localhost:50177/app/other.html");
}

TEST_F(PageRulesTest, TheGamesViewDrawsWhileHiddenAndSpeaksTheShellsLanguage) {
  // Set up step by step here, so that the locale can be changed after the scene's first tick and
  // before Init. The view's options are read after that, and KO_KR must arrive there as the
  // language tag "ko-KR".
  engine = std::make_unique<Engine>(HostRegistry());
  engine->LoadSceneJson(HostScene({kPrimary}), "host test scene");
  Tick();
  GameData::Require().SetLocale(Locale::KO_KR);
  host().Init();
  Tick();
  EXPECT_TRUE(view().options().drawWhileHidden);
  EXPECT_EQ(view().options().languages, std::vector<std::string>{"ko-KR"});
  EXPECT_FALSE(view().visible());
}

TEST_F(PageRulesTest, TheStorePageOfTheReviewPromptIsAStoreLink) {
  device.packageId = "com.example.tobble";
  EXPECT_TRUE(IsPageLinkScheme(LinkScheme("market://details?id=x")));
  EXPECT_TRUE(IsPageLinkScheme(LinkScheme("appstream://com.example.tobble")));
  Load({kPrimary});
  Page({{"type", "StoreReview"}, {"name", "rev_start"}, {"value", 1}});
  ASSERT_EQ(device.openedUrls.size(), 1u);
  // The shell builds this address itself from the package id. Checking it against the page's
  // scheme rule keeps the two in step: if the store scheme left the allowed list, the review
  // prompt could no longer open its page.
  EXPECT_TRUE(IsPageLinkScheme(LinkScheme(device.openedUrls[0]))) << device.openedUrls[0];
}

TEST_F(PageRulesTest, DeveloperModeLogsEveryMessageWithItsFieldsAndTheIdCut) {
  device.developmentBuild = true;
  Load({kPrimary});
  const std::string id = "a1b2c3d4-0000-4000-8000-0123456789ab";
  // PlaySE makes no use of a session, and the expected line leaves it out: a command's line shows
  // the fields that command reads.
  Page({{"type", "PlaySE"}, {"name", "tap"}, {"loop", true}, {"session", "not read"}});
  Page({{"type", "SetUUID"}, {"name", id}, {"session", "tok-secret-42"}});
  Page({{"type", "LogEvent"}, {"name", "x\ny"}, {"value", 3}});
  Page({{"type", "NoSuchCommand"}, {"name", "n"}});
  Page({{"name", "typeless"}});
  Page({{"type", "OpenUrl"}});
  const auto lines = log.Lines();
  // Compares whole lines and wants exactly one match, so a repeated line fails as well as a
  // missing one.
  auto has = [&](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line) == 1;
  };
  EXPECT_TRUE(has(R"(Bridge: PlaySE name="tap" loop=true)"));
  // Ids and session tokens are cut to their first four characters, with the full length in
  // brackets. The 36-character id becomes a1b2…(36) and the 13-character token tok-…(13).
  EXPECT_TRUE(has("Bridge: SetUUID name=a1b2…(36) session=tok-…(13)"));
  // In this raw string \n is a backslash and an n: the line break in the name is escaped, so the
  // message stays on one log line. Fields that the command reads but the message lacks show as
  // (none).
  EXPECT_TRUE(has(R"(Bridge: LogEvent name="x\ny" session=(none) value=3 displayId=(none))"));
  EXPECT_TRUE(has(R"(Bridge: unknown command "NoSuchCommand" (dropped))"));
  EXPECT_TRUE(has("Bridge: a message without a type (dropped)"));
  EXPECT_TRUE(has("Bridge: OpenUrl name=(none) (skipped: needs name not empty)"));
  EXPECT_EQ(log.Count("Bridge: "), 6) << "one line per message";
  // Looks through the whole log, not just the Bridge lines, so no other line may carry the full id
  // or token either.
  EXPECT_FALSE(log.Contains(id));
  EXPECT_FALSE(log.Contains("tok-secret-42"));
}

TEST_F(PageRulesTest, DeveloperModeIsOnInDevelopmentBuildsAndWithDevtools) {
  struct Case {
    bool development, devtools, developer, inspector;
  };
  // All four combinations of the two switches. Either one turns developer mode on, while the
  // inspector follows devtools alone.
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
    // One known and one unknown command were sent. Developer mode logs both, which makes 2;
    // without it there is no Bridge line at all.
    EXPECT_EQ(log.Count("Bridge: "), c.developer ? 2 : 0);
  }
}

TEST_F(PageRulesTest, TheLogSaysThatNoVisibleCameBeforeDialog302) {
  device.developmentBuild = false;
  Load({kPrimary});
  // Twelve ticks of 0.1 s make 1.2 s, past the timer count of 1.0 without a Visible message, so
  // the dialog is up by now.
  for (int i = 0; i < 12; ++i) Tick(0.1);
  ASSERT_EQ(DialogManager::Instance().ShownCode(), 302);
  const auto lines = log.Lines();
  auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l == "Dialog : InitializeError, code 0302: the page sent no \"Visible\" within 1 s (" +
                    kPageUrl + ")";
  });
  ASSERT_NE(said, lines.end());
  // Ticks went on after the limit had passed; the line must still be there once.
  EXPECT_EQ(log.Count("sent no \"Visible\""), 1);
}

TEST_F(PageRulesTest, ThePagesNotesAreOneLineEachWithSourceAndLine) {
  Load({kPrimary});
  const std::string src = "http://localhost:50177/app/game.min.js";
  // The note, its line, and whether it is at level E (errors of the page and console.error).
  const std::tuple<json, std::string, bool> cases[] = {
      {{{"kind", "console"}, {"level", "log"}, {"text", "hello 42"}, {"source", src}, {"line", 12}},
       "Page console.log: hello 42 (" + src + ":12)",
       false},
      {{{"kind", "console"},
        {"level", "warn"},
        {"text", "two\nlines"},
        {"source", src},
        {"line", 3}},
       "Page console.warn: two\\nlines (" + src + ":3)",
       false},
      {{{"kind", "console"}, {"level", "error"}, {"text", "no save"}, {"source", src}, {"line", 4}},
       "Page console.error: no save (" + src + ":4)",
       true},
      {{{"kind", "error"}, {"text", "Error: boom"}, {"source", src}, {"line", 7}},
       "Page error: Error: boom (" + src + ":7)",
       true},
      {{{"kind", "error"}, {"text", "Unhandled rejection: nope"}, {"source", ""}, {"line", 0}},
       "Page error: Unhandled rejection: nope ((unknown source))",
       true},
      {{{"kind", "refused"}, {"origin", "http://127.0.0.1:41234"}},
       "WebView MainWebViewObject: a message from a frame of http://127.0.0.1:41234 refused "
       "(only http://localhost:50177 may send)",
       false},
      {json("not a note"), "WebView MainWebViewObject: a page note not understood: \"not a note\"",
       false},
  };
  for (const auto& [note, line, error] : cases) {
    log.Clear();
    view().DeliverNote(note.dump());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{line});
    EXPECT_EQ(log.Errors(), error ? std::vector<std::string>{line} : std::vector<std::string>{})
        << line;
  }
  // Console format strings as a browser's console applies them. Each argument comes as the page
  // side sends it: shown, as %d takes it, as %f takes it (objects: only shown).
  auto num = [](const char* shown, const char* i, const char* f) {
    // The three forms are made on the page side, so the shell only picks one by placeholder: "7px"
    // comes with 7 for %d. An object brings only its shown form, and %d and %f then print NaN.
    return json{{"s", shown}, {"i", i}, {"f", f}};
  };
  const json obj = {{"s", "{\"a\":1}"}};
  // Arguments are used up from left to right. %c takes one and prints nothing, a placeholder
  // without an argument stays as written, and spare arguments follow after a space. The unknown %x
  // takes none, so "%x %" with "left" ends as "%x % left".
  const std::tuple<std::string, json, std::string> formats[] = {
      {"%s scored %d", json::array({num("Ann", "NaN", "NaN"), num("42.7", "42", "42.7")}),
       "Ann scored 42"},
      {"%i|%d|%f",
       json::array({num("7px", "7", "7"), num("-3.9", "-3", "-3.9"), num("2.5e3", "2500", "2500")}),
       "7|-3|2500"},
      {"%d %f", json::array({obj, obj}), "NaN NaN"},
      {"%c styled %cplain", json::array({num("color: red", "NaN", "NaN"), num("", "NaN", "NaN")}),
       " styled plain"},
      {"%o and %O", json::array({obj, num("[1,2]", "NaN", "NaN")}), "{\"a\":1} and [1,2]"},
      {"100%% sure, %s", json::array({num("yes", "NaN", "NaN")}), "100% sure, yes"},
      {"%s %s %d", json::array({num("only", "NaN", "NaN")}), "only %s %d"},
      {"%s", json::array({num("a", "NaN", "NaN"), num("1", "1", "1"), obj}), "a 1 {\"a\":1}"},
      {"%x %", json::array({num("left", "NaN", "NaN")}), "%x % left"},
  };
  for (const auto& [format, args, text] : formats) {
    SCOPED_TRACE(format);
    // Both a plain text and a format are sent. The expected line shows the formatted text, so the
    // format wins when it is present.
    view().DeliverNote(json{
        {"kind", "console"},
        {"level", "log"},
        {"text", "unformatted"},
        {"format", format},
        {"args", args},
        {"source", src},
        {"line", 5}}.dump());
    EXPECT_EQ(log.Lines().back(), "Page console.log: " + text + " (" + src + ":5)");
  }
  const std::string huge(5000, 'x');
  // 5000 characters must come out shorter than 1100, so a huge note cannot flood the log.
  EXPECT_LT(OneLine(huge).size(), 1100u);
  EXPECT_EQ(OneLine("a\tb\x01"), "a\\tb\\x01");
}

}  // namespace
}  // namespace tobble::testing
