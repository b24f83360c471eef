#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "platform/preferences.h"
#include "platform/window/window.h"
#include "shell/foundation/session.h"
#include "shell/page/web_view_manager.h"
#include "support/test_port.h"
#include "support/test_support.h"

namespace tobble::testing {

// The shell's page start for real: a GTK window, the local server on the test's port serving
// the sample game from a content root laid out as the installer leaves it, and the web view
// host with WebKitGTK.
class PageSession {
 public:
  struct Options {
    // The folder that holds packaged/, cache/, data/ and the preferences; a temporary one when
    // empty. A second session on the same folder is the next run of the same installation.
    std::filesystem::path root;
    nlohmann::json settings = nlohmann::json::object();  // added to the build settings
    AppOptions app;                                      // the command line
    // The local server's port; 0 takes one for the session (a TestPort, fixed for the test).
    // Web storage belongs to the origin, so runs that share it must share the port.
    int port = 0;
  };
  PageSession() : PageSession(Options{}) {}
  explicit PageSession(const Options& options);
  ~PageSession();

  // Loads the scene and waits until the listener serves.
  void Start(double timer_count = 60);
  WebViewManager& host();
  WebViewObject& view();
  std::string BaseUrl();
  Engine& engine() { return *engine_; }
  // Ticks frames while the main context runs, until `done` or `timeout_s`.
  bool Run(const std::function<bool()>& done, double timeout_s = 20);
  // Evaluates `script` in the page and returns its value as JSON text ("" on failure or before
  // the view exists). No frame runs while it waits.
  std::string Evaluate(const std::string& script, double timeout_s = 10);

  TempDir temp;
  std::filesystem::path dir;  // the root: `temp` unless the options name one
  ScriptedDevice device;
  LogCapture log;
  std::unique_ptr<GameWindow> window;
  SessionScope session;

 private:
  std::unique_ptr<ScopedPreferences> prefs_;
  std::unique_ptr<ScopedDevice> scoped_device_;
  std::unique_ptr<ScopedAppSettings> settings_;
  std::unique_ptr<ScopedAppPaths> paths_;
  std::unique_ptr<Engine> engine_;
  std::optional<TestPort> own_port_;  // when the options name none
  int port_ = 0;
};

// Copies the sample game into `cache`/app: the page files and what res.zip holds.
void InstallSampleGame(const std::filesystem::path& cache);

}  // namespace tobble::testing
