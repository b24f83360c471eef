#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "platform/preferences.h"
#include "shell/boot/internal/game_controller.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/foundation/session.h"
#include "support/devserver_fixture.h"
#include "support/test_port.h"
#include "support/test_support.h"

namespace tobble {
class HeadlessWebView;
}

namespace tobble::testing {

// The whole shell in this process, frame by frame: the packaged start scene and content, the
// real development server, the local server, a scripted device and a headless web view. Fresh
// content root and data directory per test; they, the server's users and the local server's
// port (fixed for the test, as an install's is) persist across Restart() within a test, so a
// reload and a restart bind the port the start before them used.
class BootHarness {
 public:
  BootHarness();
  ~BootHarness();

  // Opens a fresh session, as a start of the shell does, and loads the start scene (with `patch`
  // applied to the GameController's settings).
  void Start(const nlohmann::json& controller_patch = nlohmann::json::object());
  // Component types to use in place of the shell's own for the next Start().
  ComponentRegistry& registry() { return registry_; }
  // Ends the engine and the session as a quit would, keeping directories, preferences file and
  // server.
  void Stop();
  void Restart() {
    Stop();
    Start();
  }

  bool TickUntil(const std::function<bool()>& done, double timeout_s = 20);
  bool TickUntilInRealTime(const std::function<bool()>& done, double timeout_s);
  void Ticks(int frames, double dt = 1.0 / 30);

  Engine& engine() { return *engine_; }
  GameController& controller() { return GameController::Instance(); }
  DialogManager& dialogs() { return DialogManager::Instance(); }
  Session& session() { return session_->session(); }
  Preferences& prefs() { return Preferences::Current(); }
  // The build settings the shell runs with (change before Start()).
  AppSettings& settings() { return settings_->get(); }
  bool ShownDialog(DialogType type, int code) const;
  // The headless web view of the main host once it exists; nullptr before.
  tobble::HeadlessWebView* pageView();

  TempDir dir;                     // first: the paths below live in it
  TestPort port;                   // the local server's, at every start of the test
  std::filesystem::path packaged;  // the build's web content
  std::filesystem::path config;    // the build's settings and scenes
  std::filesystem::path cache;
  std::filesystem::path data;
  DevServerProcess server;
  ScriptedDevice device;
  LogCapture log;

 private:
  std::unique_ptr<ScopedDevice> scoped_device_;
  std::optional<ScopedAppPaths> paths_;
  std::unique_ptr<ScopedAppSettings> settings_;
  std::unique_ptr<ScopedPreferences> prefs_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<SessionScope> session_;
  ComponentRegistry registry_;
};

}  // namespace tobble::testing
