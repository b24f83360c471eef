/*
 * Runs the real game page in a WebKit view against the local server and checks what passes between
 * page and shell, what is drawn, and how a dialog's page is placed. Three tests boot through
 * StartGame, which returns once the page's "Visible" has been handled; anything the page is to
 * receive at its start must be stored before that call. The dialog test starts the session without
 * initialising the host. Waits repeat a condition until it holds or the time runs out, while Tick
 * moves the engine on by hand where a test has to look just before and just after a frame.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <set>

#include "host_fixture.h"
#include "page_session.h"
#include "platform/webview/webkit_web_view.h"
#include "shell/api/util.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/page/internal/dialog_page_view.h"
#include "shell/sound/sound_manager.h"
#include "support/pump.h"

namespace tobble::testing {
namespace {

using nlohmann::json;

class PageE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "needs a display (Xvfb)"; }

  // Boots the page and waits for its "Visible".
  void StartGame() {
    s.Start();
    s.host().Init();
    ASSERT_TRUE(s.Run([&] { return s.log.Contains("visible timeout off"); }, 30))
        << "the page never reported ready";
  }

  PageSession s;
};

TEST_F(PageE2ETest, PageLoadsFromTheLocalServerGetsItsStartValuesAndShowsItself) {
  const std::string id = "4d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a";
  // The id is stored encrypted but must reach the page in plain form, as the check of
  // start["uuid"] shows.
  Preferences::Current().SetString("TobbleID", Util::Encrypt(id));
  Preferences::Current().SetInt("PlayCount", 5);
  Preferences::Current().SetInt("ReviewCount", 1);
  s.session.session().SetGroup("b");
  LoginJson login;
  // js_files holds JSON as text; the page must receive it as a real array, not as a string.
  login.js_files = R"(["js/extra.js"])";
  s.session.session().SetLogin(login);
  StartGame();
  EXPECT_EQ(s.host().url, s.BaseUrl() + "app/index.html");
  // rfind with position 0 can match only at the very start, so this is a "starts with" test.
  EXPECT_EQ(s.BaseUrl().rfind("http://localhost:", 0), 0u);
  EXPECT_TRUE(s.log.Contains("CallOnLoaded[" + s.host().url + "]"));
  // This is true although the page came up in time, so it must not be read as "the page was too
  // late".
  EXPECT_TRUE(s.host().isTimeout);
  {
    // The page's Visible comes first and ends the watch; its SetUUID follows.
    const auto lines = s.log.Lines();
    auto visible = std::find(lines.begin(), lines.end(), "visible timeout off");
    auto set = std::find(lines.begin(), lines.end(), "set timeout off");
    EXPECT_LT(visible - lines.begin(), set - lines.begin());
  }
  EXPECT_TRUE(s.view().GetVisibility());
  auto* webkit = dynamic_cast<WebKitView*>(s.view().backend());
  ASSERT_NE(webkit, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(webkit->view()))) << "shown in the window";
  EXPECT_EQ(gtk_overlay_get_child(s.window->overlay()), GTK_WIDGET(webkit->view()))
      << "the game page is the window's base layer";
  const json start = json::parse(s.Evaluate("Tobble.start"));
  EXPECT_EQ(start["uuid"], id);
  EXPECT_EQ(start["env"], "dev");
  EXPECT_EQ(start["locale"], "en-us");
  // The counts are stored as integers but are handed to the page as strings.
  EXPECT_EQ(start["play"], "5");
  EXPECT_EQ(start["review"], "1");
  EXPECT_EQ(start["group"], "b");
  EXPECT_EQ(start["js_files"], json::parse(R"(["js/extra.js"])"));
  // Time passes beyond the limit: the watch has ended, no dialog.
  for (int i = 0; i < 10; ++i) s.engine().Tick(10);
  // Ten ticks of 10 carry the engine 100 seconds on without any real waiting.
  EXPECT_FALSE(DialogManager::Instance().IsShown());
}

TEST_F(PageE2ETest, AnEffectSentFromPageScriptStartsOnAChannelInTheNextFrame) {
  StartGame();
  auto& sound = SoundManager::Instance();
  // A two-second tone is still sounding after the single 1/30 s frame below, so IsPlaying cannot
  // be false just because the clip has ended.
  auto clip = [](const char* name) { return AudioClip::FromBytes(name, ToneWav(2.0)); };
  sound.Init({clip("title"), clip("play")}, {clip("pop"), clip("tap")}, {clip("cheer")});
  s.Evaluate("NativeHost.call(JSON.stringify({type: 'PlaySE', name: 'tap', loop: false})); 1");
  // The message has to arrive without an engine frame in between, because the frame is what
  // empties this queue.
  ASSERT_TRUE(PumpUntil([&] { return !sound.seRequestQueue.empty(); }, 10))
      << "the message did not arrive";
  EXPECT_FALSE(sound.SeSource(0)->IsPlaying()) << "queued, not started, before the frame";
  s.engine().Tick(1.0 / 30);
  EXPECT_TRUE(sound.seRequestQueue.empty());
  EXPECT_TRUE(sound.SeSource(0)->IsPlaying());
  // "tap" is the second clip of the second list given to Init, hence index 1.
  EXPECT_EQ(sound.SeSource(0)->clip(), sound.seClips[1]);
}

TEST_F(PageE2ETest, AScreenshotOfTheRunningGameShowsTheGame) {
  StartGame();
  // Let the page draw a few frames.
  s.Run([] { return false; }, 1.5);
  const std::string png = (s.dir / "game.png").string();
  // A busy machine may not have drawn the window yet: wait until a picture can be taken.
  ASSERT_TRUE(s.Run([&] { return s.window->Screenshot(png); }, 20));
  GError* error = nullptr;
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> image(
      gdk_pixbuf_new_from_file(png.c_str(), &error), &g_object_unref);
  ASSERT_TRUE(image) << (error ? error->message : "");
  const int w = gdk_pixbuf_get_width(image.get()), h = gdk_pixbuf_get_height(image.get());
  // Rows may be padded, so a pixel is found at y * stride + x * n and not at a multiple of the
  // width; n is 3, or 4 with alpha.
  const int n = gdk_pixbuf_get_n_channels(image.get()),
            stride = gdk_pixbuf_get_rowstride(image.get());
  const guchar* px = gdk_pixbuf_get_pixels(image.get());
  int sky = 0, orange = 0, total = 0;
  std::set<int> colours;
  for (int y = 0; y < h; y += 2) {
    for (int x = 0; x < w; x += 2) {
      const guchar* p = px + y * stride + x * n;
      const int r = p[0], g = p[1], b = p[2];
      ++total;
      // Keeps five bits per channel, so that nearly equal shades count as one colour. For example
      // 255, 128, 0 becomes 31, 16, 0 and packs to 32256.
      colours.insert((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
      // A pixel of 135, 206, 235 passes; white fails because its red is not below 210.
      if (b > 200 && r < 210 && g > 170 && b > r + 20) ++sky;  // the light-blue sky
      if (r > 230 && g > 80 && g < 180 && b < 90) ++orange;    // the Play button
    }
  }
  // Every second pixel of every second row is sampled, so a 1280 by 800 picture gives 256000
  // samples. More than 85333 of them must be sky and more than 1280 orange.
  EXPECT_GT(sky, total / 3) << "the sky fills the window";
  EXPECT_GT(orange, total / 200) << "the Play button is drawn";
  EXPECT_GT(colours.size(), 100u) << "a drawn scene, not a flat page";
}

TEST_F(PageE2ETest, TheDialogsWebPageIsAWebKitViewPlacedByItsMargins) {
  s.Start();
  // Must come before CreateDialogWebView, whose result is then expected to be a DialogPageView.
  InstallDialogPageViews();
  auto& holder = s.engine().CreateObject("DialogWebViewObject");
  DialogWebView* page = CreateDialogWebView(holder, DialogWebViewOptions{});
  auto* adapter = dynamic_cast<DialogPageView*>(page);
  ASSERT_NE(adapter, nullptr);
  auto* webkit = dynamic_cast<WebKitView*>(adapter->view()->backend());
  ASSERT_NE(webkit, nullptr);
  GtkWidget* widget = GTK_WIDGET(webkit->view());
  EXPECT_EQ(gtk_widget_get_parent(widget), GTK_WIDGET(s.window->overlay()));
  EXPECT_FALSE(gtk_widget_get_visible(widget)) << "hidden until a dialog shows it";

  const std::string url = s.BaseUrl() + "app/help.html";
  page->LoadURL(url);
  page->SetVisibility(true);
  // The order is start, top, end, bottom, as the four checks below read them back.
  page->SetMargins(140, 50, 170, 50);
  EXPECT_TRUE(gtk_widget_get_visible(widget));
  EXPECT_EQ(gtk_widget_get_margin_start(widget), 140);
  EXPECT_EQ(gtk_widget_get_margin_top(widget), 50);
  EXPECT_EQ(gtk_widget_get_margin_end(widget), 170);
  EXPECT_EQ(gtk_widget_get_margin_bottom(widget), 50);
  // The title can be null until the page has loaded, and a std::string must not be built from
  // null.
  ASSERT_TRUE(s.Run([&] {
    const char* title = webkit_web_view_get_title(webkit->view());
    return title && std::string(title) == "Tobble – Help";
  })) << "the dialog page loads from the local server";
  // 310 is the side margins 140 + 170, and 100 is 50 + 50. Margins can be read back at once, but
  // the size changes only when GTK next lays out the window, so it has to be waited for.
  ASSERT_TRUE(s.Run([&] {
    return gtk_widget_get_width(widget) == s.window->width() - 310 &&
           gtk_widget_get_height(widget) == s.window->height() - 100;
  })) << gtk_widget_get_width(widget)
      << "x" << gtk_widget_get_height(widget);
  page->SetVisibility(false);
  EXPECT_FALSE(gtk_widget_get_visible(widget));
}

}  // namespace
}  // namespace tobble::testing
