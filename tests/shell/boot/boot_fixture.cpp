/*
 * Runs the whole shell inside a test, on the packaged content but with its own directories, port
 * and server address. The constructor installs the device, paths and patched settings; Start()
 * then opens preferences, engine and session and loads the scene, after which frames pass only as
 * a test ticks them. Stop() takes down what Start() built and leaves the rest, so a second Start()
 * finds the same files.
 */
#include "boot_fixture.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>

#include "platform/webview/headless_web_view.h"
#include "platform/webview/web_view_object.h"
#include "register_all.h"
#include "support/pump.h"

namespace tobble::testing {
namespace {

nlohmann::json ReadJson(const std::filesystem::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in);
}

}  // namespace

BootHarness::BootHarness()
    : packaged(BinaryDir() / "packaged"),
      config(BinaryDir() / "config"),
      cache(dir / "cache"),
      data(dir / "data"),
      registry_(AllComponents()) {
  // No sound card here; the shell must run all the same.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  device.language = "en_US.UTF-8";
  device.version = "1.0.0";
  device.packageId = "com.vennic.tobble";
  scoped_device_ = std::make_unique<ScopedDevice>(device);
  std::filesystem::create_directories(cache);
  std::filesystem::create_directories(data);
  paths_.emplace(AppPaths{packaged, cache, data});
  AppSettings settings = AppSettings::Load(config / "settings.json");
  settings.Mutable()["listenPort"] = port.port();
  settings.MutableOptions().server = server.url();
  settings.MutableOptions().headless = true;
  settings_ = std::make_unique<ScopedAppSettings>(std::move(settings));
}

BootHarness::~BootHarness() {
  Stop();
  paths_.reset();
}

// Loading the scene runs no frame, so a test can still change preferences or the device before its
// first tick.
void BootHarness::Start(const nlohmann::json& controller_patch) {
  prefs_ = std::make_unique<ScopedPreferences>(data / "preferences.db");
  engine_ = std::make_unique<Engine>(registry_);
  session_ = std::make_unique<SessionScope>();
  nlohmann::json scene = ReadJson(config / "scenes" / "start.json");
  // The patch replaces top-level keys of the same name and adds new ones; the default empty object
  // changes nothing.
  for (auto& object : scene["objects"])
    for (auto& component : object["components"])
      if (component["type"] == "GameController") component.update(controller_patch);
  engine_->LoadSceneJson(scene, "start scene");
}

void BootHarness::Stop() {
  // Makes a second call harmless, such as the destructor's after a test has stopped the shell
  // itself.
  if (!engine_) return;
  engine_->Quit();
  // The engine goes before the session and preferences its components use, and saving comes after
  // it, while the scoped preferences still exist.
  engine_.reset();
  session_.reset();
  Preferences::Current().Save();
  prefs_.reset();
}

bool BootHarness::TickUntil(const std::function<bool()>& done, double timeout_s) {
  return tobble::TickUntil(*engine_, done, timeout_s);
}

bool BootHarness::TickUntilInRealTime(const std::function<bool()>& done, double timeout_s) {
  return tobble::TickUntilInRealTime(*engine_, done, timeout_s);
}

void BootHarness::Ticks(int frames, double dt) {
  GMainContext* ctx = g_main_context_get_thread_default();
  for (int i = 0; i < frames; ++i) {
    // Handles the GLib events already waiting and never blocks, so a count of frames passes
    // without waiting for the server.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    engine_->Tick(dt);
  }
}

bool BootHarness::ShownDialog(DialogType type, int code) const {
  // With no dialog manager yet, the answer is false.
  auto* dialogs = DialogManager::Existing();
  return dialogs && dialogs->IsShown() && dialogs->ShownType() == type &&
         dialogs->ShownCode() == code;
}

tobble::HeadlessWebView* BootHarness::pageView() {
  auto* object = engine_->Find("MainWebViewObject");
  auto* view = object ? object->GetComponent<WebViewObject>() : nullptr;
  return view ? view->headless() : nullptr;
}

}  // namespace tobble::testing
