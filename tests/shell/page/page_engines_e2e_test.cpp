// What game engines rely on, with the real WebKit view and local server: animation frames while
// the loading screen still covers the page, the keys from the moment the page shows, and the
// shell's language in navigator.language.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "page_session.h"
#include "shell/foundation/boot_report.h"
#include "shell/foundation/game_data.h"

namespace tobble::testing {
namespace {

using nlohmann::json;

// A red page that counts its animation frames; with ?visible=N it sends "Visible" from inside
// its Nth frame, as engines that build their first screen in frames do.
const char* kFramesPage = R"(<!DOCTYPE html><html><head><style>
html, body { margin: 0; height: 100%; background: rgb(255, 0, 0); }
</style><script>
window.setUuid = function () {};
window.frames_ = 0;
var showAt = Number(new URLSearchParams(location.search).get('visible')) || 0;
function frame() {
  window.frames_++;
  if (window.frames_ === showAt) NativeHost.call(JSON.stringify({type: 'Visible'}));
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script></head><body></body></html>)";

// A red page that says "Visible" at once and then holds its first frame back for 1.5 s: its
// first animation frame callback keeps the process busy, and the frame is painted only after it.
const char* kLateFramePage = R"(<!DOCTYPE html><html><head><style>
html, body { margin: 0; height: 100%; background: rgb(255, 0, 0); }
</style><script>
window.setUuid = function () {};
NativeHost.call(JSON.stringify({type: 'Visible'}));
requestAnimationFrame(function () { var until = Date.now() + 1500; while (Date.now() < until) {} });
</script></head><body></body></html>)";

std::string Program(const char* name) {
  std::unique_ptr<gchar, decltype(&g_free)> path(g_find_program_in_path(name), &g_free);
  return path ? path.get() : name;
}

class PageEnginesE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "needs a display (Xvfb)"; }

  void StartHostOn(const std::string& name, const std::string& html, const std::string& query) {
    WriteFile(s.dir / "cache" / "app" / "t" / name, html);
    s.Start();
    s.host().Init();
    s.host().url = s.BaseUrl() + "app/t/" + name + query;
  }
  // The share of the window's pixels that are the page's red.
  double RedShare() {
    const std::string png = (s.dir / "shot.png").string();
    if (!s.Run([&] { return s.window->Screenshot(png); }, 20)) return -1;
    return RedShareOf(png);
  }
  double RedShareOf(const std::string& png) {
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> image(
        gdk_pixbuf_new_from_file(png.c_str(), nullptr), &g_object_unref);
    if (!image) return -1;
    const int w = gdk_pixbuf_get_width(image.get()), h = gdk_pixbuf_get_height(image.get());
    const int n = gdk_pixbuf_get_n_channels(image.get());
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    const guchar* px = gdk_pixbuf_get_pixels(image.get());
    int red = 0, total = 0;
    for (int y = 0; y < h; y += 4) {
      for (int x = 0; x < w; x += 4, ++total) {
        const guchar* p = px + y * stride + x * n;
        red += p[0] > 200 && p[1] < 60 && p[2] < 60;
      }
    }
    return total ? static_cast<double>(red) / total : -1;
  }

  PageSession s;
};

TEST_F(PageEnginesE2ETest, APageThatShowsItselfFromItsSecondAnimationFrameBecomesVisible) {
  StartHostOn("frames.html", kFramesPage, "?visible=2");
  ASSERT_TRUE(s.Run([&] { return s.log.Contains("visible timeout off"); }, 20))
      << "animation frames run while the view is hidden; frames seen: "
      << s.Evaluate("window.frames_");
  EXPECT_TRUE(s.view().GetVisibility());
}

// "page visible" (the boot report's, the loading screen's end, --until-visible's picture) is the
// page's first frame on screen after "Visible", not the message itself.
TEST_F(PageEnginesE2ETest, APageCountsAsVisibleOnceItsFirstFrameIsOnScreen) {
  BootReport::Clear();
  StartHostOn("late.html", kLateFramePage, "");
  const std::string png = (s.dir / "at-visible.png").string();
  bool shot = false;
  ASSERT_TRUE(s.Run(
      [&] {
        if (!BootReport::Has("page visible")) return false;
        shot = s.window->Screenshot(png);
        return true;
      },
      30))
      << "the page never counted as visible";
  EXPECT_TRUE(s.log.Contains("visible timeout off"));
  ASSERT_TRUE(shot);
  EXPECT_GT(RedShareOf(png), 0.9) << "at \"page visible\" the window shows the page";
}

TEST_F(PageEnginesE2ETest, TheHiddenViewDrawsFramesButShowsNothingUntilVisible) {
  StartHostOn("frames.html", kFramesPage, "");
  ASSERT_TRUE(s.Run([&] { return s.Evaluate("window.frames_ >= 5") == "true"; }, 20))
      << "the page's frames run while it is hidden";
  EXPECT_EQ(RedShare(), 0.0) << "nothing of the hidden page is seen";
  EXPECT_EQ(s.Evaluate("document.visibilityState"), "\"visible\"") << "as in a shown tab";
  EXPECT_FALSE(s.view().GetVisibility());
  s.host().ChangeWebView(true);
  ASSERT_TRUE(s.Run([&] { return RedShare() > 0.9; }, 10)) << "shown, the page fills the window";
}

struct LanguageCase {
  Locale locale;
  const char* lang;  // LANG of the process; nullptr: none
  const char* tag;
};

class PageLanguageE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "needs a display (Xvfb)"; }
  void TearDown() override {
    if (saved_)
      setenv("LANG", saved_lang_.c_str(), 1);
    else
      unsetenv("LANG");
  }
  const char* saved_ = std::getenv("LANG");
  std::string saved_lang_ = saved_ ? saved_ : "";
};

TEST_F(PageLanguageE2ETest, NavigatorLanguageIsTheShellsLanguageWhateverTheProcessLocale) {
  const LanguageCase cases[] = {{Locale::JA_JP, "C.UTF-8", "ja-JP"},
                                {Locale::ZH_TW, "C", "zh-TW"},
                                {Locale::EN_US, nullptr, "en-US"}};
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.tag);
    // The web process takes its environment from this one when it starts.
    if (c.lang)
      setenv("LANG", c.lang, 1);
    else
      unsetenv("LANG");
    PageSession s;
    WriteFile(s.dir / "cache" / "app" / "t" / "lang.html",
              "<!DOCTYPE html><html><head><script>window.setUuid = function () {};</script>"
              "</head><body>lang</body></html>");
    s.Start();
    GameData::Require().SetLocale(c.locale);
    s.host().Init();
    s.host().url = s.BaseUrl() + "app/t/lang.html";
    ASSERT_TRUE(s.Run([&] { return s.Evaluate("typeof setUuid") == "\"function\""; }, 20));
    const std::string seen = s.Evaluate(
        "[navigator.language, navigator.languages[0],"
        " new Intl.DateTimeFormat(navigator.language).resolvedOptions().locale]");
    EXPECT_EQ(seen, json({c.tag, c.tag, c.tag}).dump());
  }
}

TEST(PageKeysE2ETest, KeysReachThePageRightAfterItShowsWithoutAClick) {
  // A display of its own, so that no other suite's window takes the keyboard meanwhile.
  const std::string runner =
      (BinaryDir() / "tests" / "shell" / "page" / "webview_keys_run").string();
  const ProgramRun run = RunProgram({Program("bash"), "-c", R"sh(
    dir=$(mktemp -d)
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
    for _ in $(seq 200); do grep -q . "$dir/display" 2>/dev/null && break; sleep 0.05; done
    DISPLAY=":$(head -1 "$dir/display")" GDK_BACKEND=x11 WAYLAND_DISPLAY= "$1"
  )sh",
                                     "keys", runner});
  ASSERT_TRUE(run.exited && run.code == 0) << run.out << run.err;
  EXPECT_EQ(json::parse(run.out), json({"ArrowRight", "ArrowLeft", "x"})) << run.err;
}

}  // namespace
}  // namespace tobble::testing
