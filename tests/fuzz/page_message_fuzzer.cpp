// libFuzzer target: arbitrary bytes as a page message, through the whole dispatcher of a
// primary host with its real services (preferences, sound, dialogs, ads, analytics) in
// developer mode (every message logged), and as a note of the page (console lines, errors).
#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/log.h"
#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "platform/preferences.h"
#include "platform/webview/headless_web_view.h"
#include "platform/webview/web_view_object.h"
#include "services/cloud/cloud_services.h"
#include "shell/ads/register.h"
#include "shell/dialogs/register.h"
#include "shell/foundation/register.h"
#include "shell/foundation/session.h"
#include "shell/localserver/register.h"
#include "shell/page/register.h"
#include "shell/page/web_view_manager.h"
#include "shell/sound/register.h"

namespace {

using namespace tobble;

// Everything that lives as long as the fuzzing process. Members are destroyed in reverse order, so
// the session and the engine go before the scoped services, preferences and device declared above
// them. The host pointer owns nothing: the component belongs to the engine's scene.
struct World {
  std::filesystem::path dir;
  std::unique_ptr<ScopedPreferences> prefs;
  ScriptedDevice device;
  std::unique_ptr<ScopedDevice> scoped_device;
  std::unique_ptr<ScopedAppSettings> settings;
  std::unique_ptr<cloud::CloudServices> cloud;
  std::unique_ptr<cloud::ScopedCloudServices> scoped_cloud;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<SessionScope> session;
  WebViewManager* host = nullptr;
};

// Gives the same value under each of the four keys, so a lookup by any of them finds it.
// Rows("sim-rewarded") yields four rows, from develop to devcont, all with "sim-rewarded".
nlohmann::json Rows(const std::string& value) {
  nlohmann::json rows = nlohmann::json::array();
  for (const char* target : {"develop", "stage", "release", "devcont"})
    rows.push_back({{"Key", target}, {"Value", value}});
  return rows;
}

// Builds the world in order of need: preferences, device, settings and cloud services first, then
// the engine and session, then the scene whose components may use them.
World& Setup() {
  static World w;
  Log::SetStderrEnabled(false);
  // The last argument 0 keeps a driver that the environment already names.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // GLib allocates the returned name, so it is copied into the path before it is freed.
  gchar* dir = g_dir_make_tmp("tobble-fuzz-XXXXXX", nullptr);
  w.dir = dir;
  g_free(dir);
  w.prefs = std::make_unique<ScopedPreferences>(w.dir / "preferences.db");
  w.scoped_device = std::make_unique<ScopedDevice>(w.device);
  w.settings = std::make_unique<ScopedAppSettings>(
      AppSettings(nlohmann::json{{"cryptKey", "Hu7Kp2WcQz5NfR8yTb3XmJ6aLd9EgV4s"},
                                 {"cryptIV", "Vq4RnZ8tLw2MxK7p"},
                                 {"ads", {{"loadSeconds", 0.0}, {"fillRate", 0.0}}}}));
  cloud::Options options;
  // A loopback address keeps the cloud client's requests on this machine, and its store goes into
  // the temporary directory.
  options.baseUrl = "http://127.0.0.1:9";
  options.storeDir = w.dir / "cloud";
  options.batchSeconds = 3600;
  w.cloud = std::make_unique<cloud::CloudServices>(options);
  w.scoped_cloud = std::make_unique<cloud::ScopedCloudServices>(*w.cloud);
  // Chosen before the scene is loaded, because the fuzz loop reaches the page through headless().
  WebViewObject::SetBackendChoice(WebViewObject::BackendChoice::Headless);

  ComponentRegistry r;
  RegisterFoundationComponents(r);
  RegisterDialogComponents(r);
  RegisterSoundComponents(r);
  RegisterAdsComponents(r);
  RegisterLocalServerComponents(r);
  RegisterWebViewComponents(r);
  // The registry is moved into the engine, so every component type must be registered before this
  // line.
  w.engine = std::make_unique<Engine>(std::move(r));
  w.session = std::make_unique<SessionScope>();
  auto& tables = w.session->session().tables();
  tables.AppURL = EnvironmentFromJson(Rows("http://127.0.0.1:50100/"));
  tables.ApiURL = EnvironmentFromJson(Rows("http://127.0.0.1:50100"));
  tables.InterstitialAdUnitIDAndroid = EnvironmentFromJson(Rows("sim-interstitial"));
  tables.RewardedVideoAdUnitIDAndroid = EnvironmentFromJson(Rows("sim-rewarded"));
  // The server component is present but does not start listening, as startOnAwake is false, so the
  // fuzzer opens no port for it.
  nlohmann::json scene = {
      {"name", "start"},
      {"objects",
       {{{"name", "GameData"}, {"components", {{{"type", "GameData"}}}}},
        {{"name", "HTTPServer"},
         {"components", {{{"type", "HTTPServer"}, {"startOnAwake", false}}}}},
        {{"name", "SoundManager"}, {"components", {{{"type", "SoundManager"}}}}},
        {{"name", "AdMob"}, {"components", {{{"type", "AdMob"}}}}},
        {{"name", "DialogManager"}, {"components", {{{"type", "DialogManager"}}}}},
        {{"name", "MainWebView"},
         {"components", {{{"type", "WebViewManager"}, {"primary", true}, {"timerCount", 1e9}}}}}}}};
  w.engine->LoadSceneJson(scene, "fuzz scene");
  // This tick lets the components start before the host is initialised; the one after Init runs a
  // frame with the host set up.
  w.engine->Tick(0.01);
  w.host = w.engine->Find("MainWebView")->GetComponent<WebViewManager>();
  w.host->Init();
  w.engine->Tick(0.01);
  return w;
}

}  // namespace

// The world is built on the first call and kept for later ones, so state left by one input can
// affect the next, and a failure may need the earlier inputs to show again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World& w = Setup();
  const std::string text(reinterpret_cast<const char*>(data), size);
  w.host->OnPageMessage(text);
  if (w.host->mainWebView) w.host->mainWebView->headless()->DeliverNote(text);
  // Let the frame and the posted ad notifications run, as they would between messages.
  w.engine->Tick(0.01);
  // FALSE makes each call return at once when nothing is ready, so the loop drains the pending
  // events and then ends instead of waiting.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Records would otherwise pile up over the many inputs that one process runs. The view is tested
  // for null again because a message and a frame have run since the last test.
  w.device.openedUrls.clear();
  if (w.host->mainWebView) w.host->mainWebView->headless()->ClearRecords();
  return 0;
}
