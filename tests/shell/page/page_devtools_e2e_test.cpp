// Developer mode and lasting web storage with the real WebKit view and local server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <sstream>

#include "page_session.h"
#include "platform/webview/webkit_web_view.h"
#include "support/devserver_fixture.h"
#include "support/test_port.h"

namespace tobble::testing {
namespace {

using nlohmann::json;

// The session is built in StartOn and not as a plain member, because the devtools option goes into
// the PageSession constructor and differs from test to test. Until StartOn has run, s is null, so
// View() and every other use of s must come after it.
class PageDevtoolsE2ETest : public ::testing::Test {
 protected:
  // gtk_init_check returns false without a display, where gtk_init would end the whole process, so
  // a missing display becomes a readable test failure.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "needs a display (Xvfb)"; }

  // A session of a release build, with or without --devtools, on the test page `name`.
  void StartOn(const std::string& name, const std::string& html, bool devtools) {
    PageSession::Options options;
    options.app.devtools = devtools;
    s = std::make_unique<PageSession>(options);
    // With the development flag off, the two console tests differ in the devtools option alone.
    s->device.developmentBuild = false;
    // The file under cache/app/t/ is what the server answers for app/t/ in the URL below, so the
    // two paths must change together.
    WriteFile(s->dir / "cache" / "app" / "t" / name, html);
    s->Start();
    s->host().Init();
    s->host().url = s->BaseUrl() + "app/t/" + name;
    // Returns once the host has a main view, not once the page has loaded; each test then waits
    // for a trace of the page's own work.
    ASSERT_TRUE(s->Run([&] { return s->host().mainWebView.get() != nullptr; }, 10));
  }
  // The reference form of dynamic_cast throws std::bad_cast when the backend is of another type,
  // so a wrong backend fails the test instead of giving a null view.
  WebKitWebView* View() { return dynamic_cast<WebKitView&>(*s->view().backend()).view(); }

  std::unique_ptr<PageSession> s;
};

// Line numbers below count from the first line of the page.
const char* kConsolePage = R"(<!DOCTYPE html><html><head><script>
window.setUuid = function () { NativeHost.call(JSON.stringify({type: 'Visible'})); };
console.log('hello from the page', 42, {a: 1});
NativeHost.call(JSON.stringify({type: 'PlayCount'}));
NativeHost.call(JSON.stringify({type: 'LogEvent', name: 'dev_check', value: 2}));
NativeHost.call(JSON.stringify({type: 'Unheard', name: 'x'}));
setTimeout(function () { throw new Error('thrown on purpose'); }, 0);
Promise.reject(new Error('rejected on purpose'));
console.warn('line one\nline two');
console.log('%s has %d points%c!', 'Ann', '42.5px', 'color: red', 'extra', {b: 2});
</script></head><body>console</body></html>)";

TEST_F(PageDevtoolsE2ETest, WithDevtoolsConsoleLinesErrorsAndBridgeMessagesReachTheLog) {
  StartOn("console.html", kConsolePage, /*devtools=*/true);
  const std::string page = s->BaseUrl() + "app/t/console.html";
  ASSERT_TRUE(s->Run([&] { return s->log.Contains("rejected on purpose"); }, 20))
      << ::testing::PrintToString(s->log.Lines());
  ASSERT_TRUE(s->Run([&] { return s->log.Contains("thrown on purpose"); }, 10));
  const auto lines = s->log.Lines();
  // Compares whole lines and demands exactly one match, so a message logged twice fails like a
  // missing one. It searches the snapshot taken after both waits, while s->log is read live
  // further down.
  auto one = [&](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line) == 1;
  };
  EXPECT_TRUE(one("Page console.log: hello from the page 42 {\"a\":1} (" + page + ":3)"));
  // The page's script sees a real line break, but the log shows a backslash and an n, which keeps
  // one console message on one log line.
  EXPECT_TRUE(one("Page console.warn: line one\\nline two (" + page + ":9)"));
  // %s takes 'Ann', %d cuts '42.5px' to 42, and %c swallows 'color: red' and prints nothing. The
  // arguments left over follow, separated by spaces.
  EXPECT_TRUE(one("Page console.log: Ann has 42 points! extra {\"b\":2} (" + page + ":10)"))
      << "format directives applied as a browser's console does";
  // Either wording is accepted: the message may or may not carry the error's type name in front.
  EXPECT_TRUE(one("Page error: Error: thrown on purpose (" + page + ":7)") ||
              one("Page error: thrown on purpose (" + page + ":7)"))
      << ::testing::PrintToString(lines);
  EXPECT_EQ(
      s->log.Count("Page error: Unhandled rejection: Error: rejected on purpose (" + page + ":8)"),
      1);
  EXPECT_TRUE(one("Bridge: PlayCount"));
  EXPECT_TRUE(one("Bridge: LogEvent name=\"dev_check\" session=(none) value=2 displayId=(none)"));
  EXPECT_TRUE(one("Bridge: unknown command \"Unheard\" (dropped)"));
  // The page sends Visible from setUuid, so only after the shell's start call; it may come later
  // than the snapshot and needs a wait of its own.
  EXPECT_TRUE(s->Run([&] { return s->log.Contains("Bridge: Visible"); }, 20));
  // The four are PlayCount, LogEvent, the unknown Unheard and Visible.
  EXPECT_EQ(s->log.Count("Bridge: "), 4) << "one line per message";

  WebKitSettings* settings = webkit_web_view_get_settings(View());
  EXPECT_TRUE(webkit_settings_get_enable_developer_extras(settings)) << "the inspector is there";
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(View());
  // The inspector has no web view until it has been opened, so a non-null result is the sign that
  // it was.
  ASSERT_TRUE(s->Run([&] { return webkit_web_inspector_get_web_view(inspector); }, 20))
      << "--devtools opens it";
  // Docked in the game's window, not a window of its own over the game.
  EXPECT_TRUE(s->Run([&] { return webkit_web_inspector_is_attached(inspector); }, 10));
  EXPECT_EQ(gtk_widget_get_root(GTK_WIDGET(webkit_web_inspector_get_web_view(inspector))),
            gtk_widget_get_root(GTK_WIDGET(View())));
}

TEST_F(PageDevtoolsE2ETest, AReleaseBuildHasNoInspectorNoContextMenuAndLogsNoConsole) {
  StartOn("console.html", kConsolePage, /*devtools=*/false);
  // Without devtools no bridge line is logged, so the stored count is what tells that the page's
  // script ran and its messages arrived. Only then do the checks for missing log lines mean
  // anything.
  ASSERT_TRUE(s->Run([&] { return Preferences::Current().GetInt("PlayCount", 0) == 1; }, 20));
  s->Evaluate("1");  // the page's remaining work has run
  EXPECT_FALSE(s->log.Contains("Page console."));
  EXPECT_FALSE(s->log.Contains("Bridge: "));
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(View())));
  WebKitContextMenu* menu = webkit_context_menu_new();
  gboolean handled = FALSE;
  // Emits the signal by hand in place of a right click. A handler that returns TRUE keeps WebKit
  // from showing its menu, and that return value lands in handled.
  g_signal_emit_by_name(View(), "context-menu", menu, nullptr, &handled);
  g_object_unref(menu);
  EXPECT_TRUE(handled) << "the default menu is not shown";
}

// One run of the helper program; what the page found in its stores at its start.
json StorageRun(const std::filesystem::path& root, int port, const std::vector<std::string>& step) {
  std::vector<std::string> args = {
      (BinaryDir() / "tests" / "shell" / "page" / "webview_storage_run").string(), root.string(),
      std::to_string(port)};
  args.insert(args.end(), step.begin(), step.end());
  const ProgramRun run = RunProgram(args);
  // Throwing here puts the helper's stderr into the test's failure, instead of a parse error about
  // its incomplete output.
  if (!run.exited || run.code != 0) throw std::runtime_error("the run failed:\n" + run.err);
  return json::parse(run.out);
}

TEST(PageStorageE2ETest, WebStorageWrittenInOneRunIsReadInTheNext) {
  TempDir root;
  const TestPort port;  // both runs bind it and are the same origin, as on port 50000
  const json first = StorageRun(root.path(), port.port(), {"write", "saved-game-7"});
  EXPECT_EQ(first, json({{"localStorage", nullptr}, {"cookie", ""}, {"indexedDB", nullptr}}));
  EXPECT_TRUE(std::filesystem::exists(root / "data" / "webkit" / "cookies.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(root / "cache" / ".webkit"));
  // This run is given no value, so the one it reports can only come from what the first process
  // left under root.
  const json second = StorageRun(root.path(), port.port(), {"read"});
  EXPECT_EQ(second, json({{"localStorage", "saved-game-7"},
                          {"cookie", "k=saved-game-7"},
                          {"indexedDB", "saved-game-7"}}));
}

}  // namespace
}  // namespace tobble::testing
