/*
 * Sets up an installation in one folder, starts the engine on a scene with the local server, and
 * ticks it until a condition holds. The constructor puts preferences, device, settings, paths and
 * the game's files in place, so it comes before the engine that Start creates. Start returns once
 * the server listens, and the web view may appear later still. Run ticks frames, while Evaluate
 * turns only the main context, so what a script sends to the shell waits for a later Run. Teardown
 * takes the engine down before the window.
 */
#include "page_session.h"

#include <webkit/webkit.h>

#include "host_fixture.h"
#include "platform/webview/webkit_web_view.h"
#include "shell/localserver/http_server.h"
#include "support/pump.h"

namespace tobble::testing {
namespace {

nlohmann::json SessionScene(double timer_count, int port) {
  nlohmann::json scene = HostScene({{{"primary", true}, {"timerCount", timer_count}}});
  for (auto& object : scene["objects"]) {
    // Replaces the object's whole component list to put the server on the session's port.
    // OnRequest names the RequestHandler object added below, so the two names must change
    // together.
    if (object["name"] == "HTTPServer")
      object["components"] = {
          {{"type", "HTTPServer"},
           {"port", port},
           {"startOnAwake", true},
           {"OnRequest",
            {{{"object", "RequestHandler"}, {"method", "RequestHandler.OnRequest"}}}}}};
  }
  scene["objects"].push_back(
      {{"name", "RequestHandler"}, {"components", {{{"type", "RequestHandler"}}}}});
  return scene;
}

}  // namespace

void InstallSampleGame(const std::filesystem::path& cache) {
  namespace fs = std::filesystem;
  const fs::path app = cache / "app";
  fs::create_directories(app);
  // Both folders land in one app folder, with content/app second, so its file wins where names
  // collide. Overwriting lets a second session use the same root; without it the copy would throw
  // on the first file already there.
  for (const char* folder : {"content/web", "content/app"})
    fs::copy(SourceDir() / folder, app,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// dir may read temp here because temp is declared before it in the class, and members are built in
// that order.
PageSession::PageSession(const Options& options)
    : dir(options.root.empty() ? temp.path() : options.root), port_(options.port) {
  if (port_ == 0) port_ = own_port_.emplace().port();
  // The final 0 keeps a driver already set in the environment; otherwise the tests run without a
  // sound device.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  window = std::make_unique<GameWindow>("Tobble test", 960, 640);
  window->Show();
  prefs_ = std::make_unique<ScopedPreferences>(dir / "preferences.db");
  scoped_device_ = std::make_unique<ScopedDevice>(device);
  nlohmann::json settings = {{"cryptKey", "Hu7Kp2WcQz5NfR8yTb3XmJ6aLd9EgV4s"},
                             {"cryptIV", "Vq4RnZ8tLw2MxK7p"},
                             {"ads", {{"loadSeconds", 0.0}, {"fillRate", 0.0}}}};
  // update replaces whole top-level entries: an "ads" object in the options drops both values
  // above instead of merging with them.
  settings.update(options.settings);
  settings_ = std::make_unique<ScopedAppSettings>(AppSettings(settings));
  settings_->get().MutableOptions() = options.app;
  AppPaths paths;
  paths.packaged = dir / "packaged";
  paths.cache = dir / "cache";
  paths.data = dir / "data";
  std::filesystem::create_directories(paths.packaged);
  std::filesystem::create_directories(paths.data);
  InstallSampleGame(paths.cache);
  paths_ = std::make_unique<ScopedAppPaths>(paths);
}

PageSession::~PageSession() {
  if (engine_) engine_->Quit();
  // The engine goes while the scoped settings, paths and preferences are still in place; those are
  // released after this body, as members.
  engine_.reset();
  // Let WebKit finish tearing the views down before the window goes.
  PumpUntil([] { return false; }, 0.2);
  window.reset();
}

void PageSession::Start(double timer_count) {
  engine_ = std::make_unique<Engine>(HostRegistry());
  engine_->LoadSceneJson(SessionScene(timer_count, port_), "page session scene");
  if (!Run([] { return HTTPServer::Instance().isStarted; }, 10))
    throw std::runtime_error("the local server did not start");
}

WebViewManager& PageSession::host() {
  return *engine_->Find("MainWebView")->GetComponent<WebViewManager>();
}

WebViewObject& PageSession::view() {
  auto* v = host().mainWebView.get();
  if (!v) throw std::logic_error("no web view yet");
  return *v;
}

std::string PageSession::BaseUrl() {
  return HTTPServer::Instance().BaseUrl();
}

bool PageSession::Run(const std::function<bool()>& done, double timeout_s) {
  return TickUntil(*engine_, done, timeout_s);
}

std::string PageSession::Evaluate(const std::string& script, double timeout_s) {
  WebViewObject* object = host().mainWebView.get();
  auto* webkit = object ? dynamic_cast<WebKitView*>(object->backend()) : nullptr;
  if (!webkit) return {};  // no view yet, or not a WebKit one
  struct Result {
    bool done = false;
    std::string json;
  } result;
  // The call returns at once and the callback fills result later. Length -1 means the script ends
  // at its null character, and the null world name selects the page's own world, so page variables
  // such as window.found are visible.
  webkit_web_view_evaluate_javascript(
      webkit->view(), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          gchar* text = jsc_value_to_json(value, 0);
          if (text) out->json = text;
          g_free(text);
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        // Set after a failure too, so a script that throws ends the wait at once with an empty
        // string instead of running into the timeout.
        out->done = true;
      },
      &result);
  // Only the main context runs meanwhile, no frame: what the script sent waits for the next one.
  PumpUntil([&] { return result.done; }, timeout_s);
  return result.json;
}

}  // namespace tobble::testing
