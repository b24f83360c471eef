#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "platform/preferences.h"
#include "platform/webview/headless_web_view.h"
#include "platform/webview/web_view_object.h"
#include "shell/dialogs/boot_actions.h"
#include "shell/foundation/session.h"
#include "shell/page/web_view_manager.h"
#include "support/test_support.h"

namespace tobble::testing {

// Stands in for the boot orchestrator's operations that the dialogs and the bridge call.
struct RecordingBoot : BootActions {
  int reloads = 0;
  int newLogins = 0;
  int screensHidden = 0;
  std::vector<bool> webViewChanges;
  void ReloadScene() override { ++reloads; }
  void NewLogin() override { ++newLogins; }
  void ChangeWebView(bool visible) override { webViewChanges.push_back(visible); }
  void HideVennicLogOrLoading() override { ++screensHidden; }
};

// The registry of every component the host's scene holds.
ComponentRegistry HostRegistry();
// A scene with the services the host calls and one host per entry of `hosts`
// ({"primary": bool, "timerCount": seconds}); the first is on "MainWebView". Fills the open
// session's release target (develop) and tables.
nlohmann::json HostScene(const std::vector<nlohmann::json>& hosts);
// A short mono 16-bit WAV tone, for clips the sound manager can load.
std::vector<uint8_t> ToneWav(double seconds);

constexpr int kListenPort = 50177;
inline const std::string kPageUrl = "http://localhost:50177/app/index.html";

class HostTest : public ::testing::Test {
 protected:
  HostTest();
  ~HostTest() override;

  // Loads the scene; `init` calls Init on the first host and runs the frame that starts it.
  void Load(const std::vector<nlohmann::json>& hosts, bool init = true);
  WebViewManager& host(int i = 0);
  HeadlessWebView& view(int i = 0);
  // Sends one message from the page on the local server.
  void Page(const nlohmann::json& message, int i = 0) {
    view(i).DeliverMessageFrom(message.dump(), kPageUrl);
  }
  void Tick(double dt = 0.1) { engine->Tick(dt); }
  // Lets the main context run posted work (the ads adapter moves its notifications there).
  void Pump(int rounds = 50);
  int Pref(const std::string& key) { return prefs.get().GetInt(key, 0); }

  TempDir dir;
  ScopedPreferences prefs{dir / "preferences.db"};
  ScriptedDevice device;
  ScopedDevice scoped_device{device};
  ScopedAppSettings settings;
  SessionScope session;
  RecordingBoot boot;
  ScopedBootActions scoped_boot{boot};
  LogCapture log;
  std::unique_ptr<Engine> engine;
};

}  // namespace tobble::testing
