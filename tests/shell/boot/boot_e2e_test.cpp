#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "boot_fixture.h"
#include "platform/webview/web_view_object.h"
#include "platform/window/window.h"
#include "shell/foundation/boot_report.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// The shell as a user gets it: a GTK window, WebKitGTK showing the sample game from the local
// server, the development server behind it.
class BootE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check()) GTEST_SKIP() << "no display";
    window = std::make_unique<GameWindow>("Tobble boot test", 960, 640);
    window->Show();
    BootReport::Clear();
  }

  bool PageShows() {
    return shell.TickUntilInRealTime([] { return BootReport::Has("page visible"); }, 90);
  }
  void SendFromPage(const std::string& message) {
    auto* view = shell.engine().Find("MainWebViewObject")->GetComponent<WebViewObject>();
    view->EvaluateJS("NativeHost.call(" + nlohmann::json(message).dump() + ");");
  }

  BootHarness shell;
  std::unique_ptr<GameWindow> window;
};

TEST_F(BootE2ETest, FirstStartInstallsLaterStartReusesAndReturnTitleShowsThePageAgain) {
  shell.Start();
  ASSERT_TRUE(PageShows()) << ::testing::PrintToString(shell.log.Lines());
  EXPECT_TRUE(shell.log.Contains("***** Login new *****"));
  EXPECT_FALSE(shell.dialogs().IsShown()) << shell.dialogs().CodeLabel();
  const fs::path page = shell.cache / "app" / "index.html";
  const fs::path archive = shell.data / "res.zip";
  ASSERT_TRUE(fs::exists(page));
  ASSERT_TRUE(fs::exists(archive));
  ASSERT_TRUE(fs::exists(shell.cache / "ab/Android/Android/Android"));
  const auto page_time = fs::last_write_time(page);
  const auto archive_time = fs::last_write_time(archive);

  // "ReturnTitle" from the page reloads the scene and the page comes back.
  BootReport::Clear();
  const int loads = shell.engine().SceneLoadCount();
  SendFromPage(R"({"type":"ReturnTitle"})");
  ASSERT_TRUE(PageShows());
  EXPECT_EQ(shell.engine().SceneLoadCount(), loads + 1);

  // A later start logs in with the stored id and copies nothing.
  shell.Restart();
  BootReport::Clear();
  shell.log.Clear();
  ASSERT_TRUE(PageShows());
  EXPECT_TRUE(shell.log.Contains("***** Login *****"));
  EXPECT_FALSE(shell.log.Contains("***** Login new *****"));
  EXPECT_EQ(fs::last_write_time(page), page_time);
  EXPECT_EQ(fs::last_write_time(archive), archive_time);
  EXPECT_FALSE(shell.dialogs().IsShown()) << shell.dialogs().CodeLabel();
}

}  // namespace
}  // namespace tobble::testing
