/*
 * Plays one simulated rewarded ad in a real GTK window and looks up the widgets of its layer by
 * name. The ad is loaded and shown through the ad interface, and its events come back as
 * callbacks. Between the steps the test waits with PumpUntil or Drain so that widgets and counters
 * can catch up. The network is a shared instance, so the test installs the window presenter first
 * and removes it at the end.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>

#include "platform/app_settings.h"
#include "platform/device.h"
#include "platform/window/window.h"
#include "services/ads/simulated_network.h"
#include "support/pump.h"

namespace tobble::testing {
namespace {

using namespace tobble::ads;
using nlohmann::json;

// Searches depth first, the root itself included, and returns the first match. A null root or no
// match gives null, which lets the test also check that a layer has gone.
GtkWidget* FindNamed(GtkWidget* root, const char* name) {
  if (!root) return nullptr;
  if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget* found = FindNamed(c, name)) return found;
  return nullptr;
}

// The ad layer in a real window: it covers the window while it plays, its close button only
// works once the countdown is over, and closing takes the layer down and reports the reward and
// the close.
TEST(AdOverlayTest, CloseButtonEndsTheAdOnlyAfterTheCountdown) {
  ASSERT_TRUE(gtk_init_check()) << "needs a display (Xvfb)";
  ScriptedDevice device;
  ScopedDevice scoped_device(device);
  // Loading takes no time, while one second of showing leaves room to try the close button too
  // early.
  ScopedAppSettings settings(AppSettings(
      json{{"ads", {{"loadSeconds", 0.0}, {"showSeconds", 1.0}, {"autoCloseSeconds", 0}}}}));
  GameWindow window("ad overlay", 640, 400);
  window.Show();
  auto& network = SimulatedAdNetwork::Instance();
  network.SetPresenter(MakeWindowAdPresenter());
  ASSERT_TRUE(PumpUntil([&] { return window.width() > 0; }, 10));

  std::shared_ptr<RewardedAd> ad;
  RewardedAd::Load("overlay", AdRequest{}, [&](std::shared_ptr<RewardedAd> a, auto) { ad = a; });
  network.Drain();
  ASSERT_NE(ad, nullptr);
  // Atomic, so that the callbacks may count from another thread.
  std::atomic<int> rewards{0}, closes{0};
  ad->OnAdFullScreenContentClosed = [&] { ++closes; };
  ad->Show([&](const Reward&) { ++rewards; });

  GtkWidget* root = GTK_WIDGET(window.overlay());
  GtkWidget* close = FindNamed(root, "ad-close");
  ASSERT_NE(close, nullptr) << "the ad layer is in the window";
  ASSERT_NE(FindNamed(root, "ad-overlay"), nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(close));
  gtk_widget_activate(close);  // too early: nothing happens
  // The condition is never true, so this waits the full 0.1 seconds and gives a wrongly accepted
  // close time to show up.
  PumpUntil([] { return false; }, 0.1);
  EXPECT_EQ(closes.load(), 0);
  EXPECT_TRUE(network.IsShowing());

  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_sensitive(close); }, 10));
  // `close` must not be used after this, since closing removes the layer it belongs to.
  gtk_widget_activate(close);
  network.Drain();
  ASSERT_TRUE(PumpUntil([&] { return closes.load() == 1; }, 10));
  EXPECT_EQ(rewards.load(), 1);
  EXPECT_EQ(FindNamed(root, "ad-overlay"), nullptr) << "the layer is gone";
  EXPECT_FALSE(network.IsShowing());
  // The shared network outlives this window, so the presenter is taken away while the window still
  // exists.
  network.SetPresenter(nullptr);
}

}  // namespace
}  // namespace tobble::testing
