/*
 * Follows one rewarded ad from a click in the page to the analytics events held by the server. The
 * fixture sets short ad timings and installs a cloud client with its own store folder. The test
 * then waits for the page's preloaded ad, clicks the bonus button and takes a screenshot while the
 * ad plays. Once the reward has reached the page and the view is back, it flushes the client and
 * reads the events over HTTP. Each stage waits for the one before it, since page, ad and server
 * work asynchronously.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "page_session.h"
#include "services/ads/simulated_network.h"
#include "services/cloud/cloud_services.h"
#include "shell/ads/admob.h"
#include "support/devserver_fixture.h"

namespace tobble::testing {
namespace {

using nlohmann::json;

// Share of pixels in the picture that are the ad's sky blue.
double SkyShare(const std::string& png) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  // An unreadable picture counts as having no sky, so the caller's threshold fails instead of the
  // test crashing.
  if (!pixbuf) {
    if (error) g_error_free(error);
    return 0;
  }
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  // Rows may be padded, so row y starts at y * stride and not at y * w * n.
  int stride = gdk_pixbuf_get_rowstride(pixbuf), n = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  long sky = 0, all = 0;
  for (int y = 0; y < h; y += 4) {
    for (int x = 0; x < w; x += 4) {
      const guchar* p = pixels + y * stride + x * n;
      ++all;
      // The gradient runs from (92, 184, 250) to (199, 237, 255): blue clearly above red.
      if (p[2] > 230 && p[0] < 210 && p[2] - p[0] > 40) ++sky;
    }
  }
  g_object_unref(pixbuf);
  return all ? static_cast<double>(sky) / all : 0;
}

// The sample game in the real web view, served by the real local server, with the ads adapter
// over the simulated network drawing into the window and the cloud client talking to the real
// development server.
class AdsPageE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "needs a display (Xvfb)"; }

  AdsPageE2ETest() {
    // Works on a copy of the current settings, so only the ads section differs from them.
    AppSettings mine(AppSettings::Current().Raw());
    mine.Mutable()["ads"] = {{"loadSeconds", 0.05},
                             {"fillRate", 1.0},
                             {"showSeconds", 1.0},
                             {"autoCloseSeconds", 0.5},
                             {"units", json::object()}};
    settings_.emplace(std::move(mine));
    cloud::Options o;
    o.baseUrl = server_.url();
    o.storeDir = store_.path();
    o.batchSeconds = 0.05;
    o.retrySeconds = 0.1;
    services_.emplace(o);
    services_->SetAnalyticsCollectionEnabled(true);
    scoped_services_.emplace(*services_);
  }
  // Runs before any member is destroyed, so the client finishes its work while the server and the
  // store folder still exist.
  ~AdsPageE2ETest() override { services_->Drain(); }

  json GetEvents() {
    HttpResponse r = server_.Get("/analytics/events");
    EXPECT_TRUE(r.ok()) << r.status;
    auto j = json::parse(r.text(), nullptr, false);
    // If the object has no "events", this gives null, which iterates as empty, so the lookup in
    // the test reports the event as absent.
    return j.is_object() ? j["events"] : json::array();
  }
  bool Page(const std::string& condition, double timeout_s = 20) {
    return s.Run([&] { return s.Evaluate(condition, 5) == "true"; }, timeout_s);
  }

  // Members are destroyed from the bottom up: the scope goes before the client it refers to, and
  // the client before its folder and server.
  DevServerProcess server_;
  TempDir store_;
  PageSession s;
  std::optional<ScopedAppSettings> settings_;
  std::optional<cloud::CloudServices> services_;
  std::optional<cloud::ScopedCloudServices> scoped_services_;
};

TEST_F(AdsPageE2ETest, RewardedAdFromThePageGrantsTheBonusAndAnalyticsReachTheServer) {
  s.Start();
  s.host().Init();
  ASSERT_TRUE(s.Run([&] { return s.log.Contains("visible timeout off"); }, 30));
  ASSERT_TRUE(s.Run([] { return AdMob::Instance().rewardedAd != nullptr; }, 20))
      << "the page's LoadAds at start never completed";
  ASSERT_EQ(s.Evaluate("document.getElementById('bonus-note').classList.contains('hidden')"),
            "true");

  // The simulated network is shared by the whole process, so shows are counted from here and not
  // from zero.
  int shows = ads::SimulatedAdNetwork::Instance().ShowsStarted();
  // The comma expression makes the script's value true, whatever click() returns.
  ASSERT_EQ(s.Evaluate("document.getElementById('bonus').click(), true"), "true");
  ASSERT_TRUE(s.Run([] { return ads::SimulatedAdNetwork::Instance().IsShowing(); }, 20));
  EXPECT_EQ(ads::SimulatedAdNetwork::Instance().ShowsStarted(), shows + 1);
  EXPECT_FALSE(s.view().GetVisibility()) << "the page is hidden while the ad plays";
  // Let the overlay draw, then look at it.
  s.Run([] { return false; }, 0.3);
  std::string png = (s.dir / "ad.png").string();
  ASSERT_TRUE(s.window->Screenshot(png));
  EXPECT_GT(SkyShare(png), 0.3) << "the ad's picture fills the window";

  ASSERT_TRUE(Page("!document.getElementById('bonus-note').classList.contains('hidden')", 30))
      << "the reward never reached the page";
  ASSERT_TRUE(s.Run([&] { return s.view().GetVisibility(); }, 10));
  ASSERT_TRUE(s.Run([] { return !ads::SimulatedAdNetwork::Instance().IsShowing(); }, 10));

  // The client sends in batches; without the flush, events could still be waiting in it when the
  // server is asked.
  ASSERT_TRUE(services_->FlushEvents(10));
  json events = GetEvents();
  auto find = [&](const std::string& name) {
    for (const auto& e : events)
      if (e["name"] == name) return e;
    return json();
  };
  json reward = find("reward_start");
  ASSERT_FALSE(reward.is_null()) << events.dump();
  EXPECT_EQ(reward["params"], json::parse(R"([{"name":"value","value":1}])"));
  json title = find("title_view");
  ASSERT_FALSE(title.is_null()) << events.dump();
  // The size is settled before the entries are indexed; their order is part of the check.
  ASSERT_EQ(title["params"].size(), 3u);
  EXPECT_EQ(title["params"][0], json({{"name", "課金区分"}, {"value", "free"}}));
  EXPECT_EQ(title["params"][1]["name"], "通算ログイン回数");
  EXPECT_TRUE(title["params"][1]["value"].is_number_integer());
  EXPECT_EQ(title["params"][2], json({{"name", "ページID"}, {"value", "title"}}));
}

}  // namespace
}  // namespace tobble::testing
