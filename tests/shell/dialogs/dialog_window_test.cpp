// The dialogs drawn in the real GTK window (needs a display: the suite runs under Xvfb).
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "platform/ui/canvas.h"
#include "platform/ui/gtk_presenter.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_fixture.h"
#include "platform/window/window.h"
#include "support/pump.h"

namespace tobble {
namespace {

using testing::DialogFixture;
using testing::PngPixels;
using testing::TempDir;

class DialogWindowTest : public DialogFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "no display (run under Xvfb)"; }

  // Ink of the error label in a screenshot: pixels darker than the card behind it.
  static int LabelInk(const PngPixels& shot, const PixelRect& r) {
    return shot.DarkPixels(static_cast<int>(r.left), static_cast<int>(r.top),
                           static_cast<int>(r.width), static_cast<int>(r.height), 170);
  }
  TempDir dir;
};

TEST_F(DialogWindowTest, NetworkDialogWithCode52IsDrawnInTheWindow) {
  GameWindow window("Tobble", 960, 640);
  window.Show();
  GtkUiPresenter gtk(window);
  ScopedUiPresenter use_gtk(gtk);
  Load(Locale::EN_US);
  dialogs().Init();
  dialogs().show(DialogType::Network, 52);

  GtkWidget* layer = gtk.LayerOf(Get<Canvas>("NetworkErrorDialog"));
  ASSERT_NE(layer, nullptr);
  // Wait (bounded) until the window has laid the layer out at its size.
  ASSERT_TRUE(PumpUntil(
      [&] { return gtk_widget_get_mapped(layer) && gtk_widget_get_width(layer) > 0; }, 20));
  ASSERT_TRUE(PumpUntil([&] { return Screen::width() == gtk_widget_get_width(layer); }, 5));
  for (const char* other : {"VersionUpDialog", "MaintenanceDialog", "NewLoginDialog",
                            "WebViewDialog", "SplashCanvas", "LoadCanvas"})
    EXPECT_FALSE(gtk_widget_get_visible(gtk.LayerOf(Get<Canvas>(other)))) << other;

  ASSERT_TRUE(gtk.Screenshot((dir / "shown.png").string()));
  PngPixels shown(dir / "shown.png");
  ASSERT_TRUE(shown.ok());
  const PixelRect label = ScreenRectOf(Get<RectTransform>("NetworkErrorDialog/ErrorCode"));
  const PixelRect card = ScreenRectOf(Get<RectTransform>("NetworkErrorDialog/Title"));
  EXPECT_LT(shown.Red(3, 3), 150) << "the dim backdrop of the layer";
  EXPECT_GT(shown.Red(static_cast<int>(card.left + 40), static_cast<int>(card.top + 150)), 230)
      << "the card";
  const int ink = LabelInk(shown, label);
  EXPECT_GT(ink, 80) << "the ERROR：0052 label";

  // Pointer input over the button reaches this layer; with the dialog closed it does not.
  const PixelRect button = ScreenRectOf(Get<RectTransform>("NetworkErrorDialog/Button"));
  const double bx = button.left + button.width / 2, by = button.top + button.height / 2;
  EXPECT_EQ(gtk_widget_pick(GTK_WIDGET(window.window()), bx, by, GTK_PICK_DEFAULT), layer);

  dialogs().hide();
  EXPECT_EQ(boot.reloads, 1);
  ASSERT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(layer); }, 5));
  ASSERT_TRUE(gtk.Screenshot((dir / "hidden.png").string()));
  PngPixels hidden(dir / "hidden.png");
  EXPECT_GT(hidden.Red(3, 3), 150);
  EXPECT_LT(LabelInk(hidden, label), ink / 10);
  EXPECT_NE(gtk_widget_pick(GTK_WIDGET(window.window()), bx, by, GTK_PICK_DEFAULT), layer);
}

TEST_F(DialogWindowTest, LayersFollowTheSceneReload) {
  GameWindow window("Tobble", 960, 640);
  window.Show();
  GtkUiPresenter gtk(window);
  ScopedUiPresenter use_gtk(gtk);
  Load(Locale::JA_JP);
  GtkWidget* old_layer = gtk.LayerOf(Get<Canvas>("NetworkErrorDialog"));
  ASSERT_NE(old_layer, nullptr);
  g_object_ref(old_layer);  // kept alive to see that it left the window
  engine.RequestSceneReload();
  engine.Tick(1.0 / 30);
  EXPECT_EQ(gtk_widget_get_parent(old_layer), nullptr);
  g_object_unref(old_layer);
  GtkWidget* new_layer = gtk.LayerOf(Get<Canvas>("NetworkErrorDialog"));
  ASSERT_NE(new_layer, nullptr);
  EXPECT_EQ(gtk_widget_get_parent(new_layer), GTK_WIDGET(window.overlay()));
  int layers = 0;
  for (GtkWidget* w = gtk_widget_get_first_child(GTK_WIDGET(window.overlay())); w;
       w = gtk_widget_get_next_sibling(w))
    ++layers;
  // One layer per canvas of the scene: the old ones are gone.
  EXPECT_EQ(layers, static_cast<int>(engine.FindAllComponents<Canvas>().size()));
}

// Layers that others put above the canvases (an ad, the dialog's web page) stay above them when
// a scene (re)load adds canvases, so no canvas (the development toggles, say) covers them.
TEST_F(DialogWindowTest, CanvasesStayBeneathLayersAddedAboveThem) {
  GameWindow window("Tobble", 960, 640);
  window.Show();
  GtkUiPresenter gtk(window);
  ScopedUiPresenter use_gtk(gtk);
  GtkWidget* base = gtk_label_new("page");
  window.SetBase(base);
  GtkWidget* ad = gtk_label_new("ad");
  window.AddLayer(ad);
  Load(Locale::EN_US);
  engine.RequestSceneReload();
  engine.Tick(1.0 / 30);

  std::vector<GtkWidget*> order;
  for (GtkWidget* w = gtk_widget_get_first_child(GTK_WIDGET(window.overlay())); w;
       w = gtk_widget_get_next_sibling(w))
    order.push_back(w);
  auto position = [&](GtkWidget* w) {
    return std::find(order.begin(), order.end(), w) - order.begin();
  };
  const auto canvases = engine.FindAllComponents<Canvas>();
  ASSERT_FALSE(canvases.empty());
  for (Canvas* canvas : canvases) {
    GtkWidget* layer = gtk.LayerOf(*canvas);
    ASSERT_NE(layer, nullptr);
    EXPECT_GT(position(layer), position(base)) << canvas->gameObject().name();
    EXPECT_LT(position(layer), position(ad)) << canvas->gameObject().name() << " covers the ad";
  }
}

// The shell itself: `tobble --show-dialog Network:52 --screenshot` in its window.
TEST_F(DialogWindowTest, ShellShowsTheRequestedDialogAndWritesAScreenshot) {
  const std::string tobble = (testing::BinaryDir() / "app" / "tobble").string();
  ASSERT_TRUE(g_file_test(tobble.c_str(), G_FILE_TEST_IS_EXECUTABLE)) << tobble;
  const std::string png = (dir / "shell.png").string();
  std::vector<std::string> args = {tobble,
                                   "--show-dialog",
                                   "Network:52",
                                   "--locale",
                                   "ja-jp",
                                   "--screenshot",
                                   png,
                                   "--cache",
                                   (dir / "cache").string(),
                                   "--data",
                                   (dir / "data").string(),
                                   "--port",
                                   "0",
                                   "--exit-after",
                                   "60",
                                   "--log",
                                   (dir / "tobble.log").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = -1;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                           &err, &status, &error))
      << (error ? error->message : "");
  // stderr is no terminal here: the log's lines are in its file alone.
  const std::string log =
      std::string(out ? out : "") + (err ? err : "") + testing::ReadFile(dir / "tobble.log");
  g_free(out);
  g_free(err);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << log;
  EXPECT_NE(log.find("screenshot written"), std::string::npos) << log;

  PngPixels shot(png);
  ASSERT_TRUE(shot.ok()) << log;
  // The shipped layout: label 52 units below the centre, 420 x 34, scaled to fit.
  const float s = std::min(shot.width() / 960.0f, shot.height() / 640.0f);
  const PixelRect label{shot.width() / 2.0f - 210 * s, shot.height() / 2.0f + (52 - 17) * s,
                        420 * s, 34 * s};
  EXPECT_LT(shot.Red(3, 3), 150) << log;
  EXPECT_GT(LabelInk(shot, label), 80) << log;
}

}  // namespace
}  // namespace tobble
