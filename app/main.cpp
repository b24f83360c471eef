#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "app_instance.h"
#include "base/brand.h"
#include "base/config_error.h"
#include "base/log.h"
#include "data_dirs.h"
#include "demo_run.h"
#include "descriptor_limit.h"
#include "engine/engine.h"
#include "engine/frame_loop.h"
#include "log_file.h"
#include "options.h"
#include "platform/app_settings.h"
#include "platform/audio/audio_device.h"
#include "platform/device.h"
#include "platform/network_watch.h"
#include "platform/preferences.h"
#include "platform/ui/sprite.h"
#include "platform/window/window.h"
#include "platform/window/window_memory.h"
#include "quit_signals.h"
#include "register_all.h"
#include "renderer_choice.h"
#include "services/ads/simulated_network.h"
#include "services/cloud/cloud_services.h"
#include "shared_types.h"
#include "shell/foundation/session.h"

#ifndef TOBBLE_BUILD_DIR
#define TOBBLE_BUILD_DIR ""
#endif
#ifndef TOBBLE_INSTALL_DATA_DIR
#define TOBBLE_INSTALL_DATA_DIR "/usr/share/" TOBBLE_BRAND_FOLDER
#endif

#ifdef TOBBLE_TEST_HOOKS
// Only in the copy of the shell that the end-to-end tests build: their probe components.
void RegisterTestHookComponents(tobble::ComponentRegistry& registry);
#endif

namespace {

using namespace tobble;

gboolean OnExitAfter(gpointer engine) {
  static_cast<Engine*>(engine)->RequestQuit();
  return G_SOURCE_CONTINUE;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::filesystem::path ThisProgram() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

// The read-only folders: found beside the program (or in its build tree); the flags, then
// TOBBLE_PACKAGED_DIR and TOBBLE_CONFIG_DIR, then TOBBLE_DATA_DIR name others.
DataDirs ChooseDataDirs(const AppOptions& o) {
  DataDirs dirs = FindDataDirs(ThisProgram(), {TOBBLE_BUILD_DIR, TOBBLE_INSTALL_DATA_DIR},
                               Env("TOBBLE_DATA_DIR"));
  if (!o.packaged.empty())
    dirs.packaged = o.packaged;
  else if (auto env = Env("TOBBLE_PACKAGED_DIR"); !env.empty())
    dirs.packaged = env;
  if (!o.config.empty())
    dirs.config = o.config;
  else if (auto env = Env("TOBBLE_CONFIG_DIR"); !env.empty())
    dirs.config = env;
  return dirs;
}

// The services that run threads of their own, installed as the current ones while they live.
// Made once what they read is in place (settings, paths); when this goes they stop in reverse
// order: the ad network first (notifications still on their way are dropped), then the cloud
// client (it sends what it can within a second and keeps the rest on disk).
struct ThreadedServices {
  cloud::CloudServices cloud{cloud::Options::FromSettings()};
  cloud::ScopedCloudServices cloud_current{cloud};
  ads::SimulatedAdNetwork ads;
  ads::ScopedAdNetwork ads_current{ads};
};

// Tools and test runs (a dialog preview, a demo screenshot, `--non-unique`) never take the
// place of a running game nor hand over to one.
bool RunsUnique(const AppOptions& o) {
  return !o.non_unique && o.show_dialog.empty() && !o.until_visible;
}

// The window side of a start: the application on the session bus, then the window.
struct Desktop {
  std::unique_ptr<AppInstance> instance;
  std::unique_ptr<GameWindow> window;
  bool handed_over = false;  // another instance runs and was asked to come forward
};

Desktop OpenDesktop(const AppOptions& o, const AppSettings& settings, bool bus,
                    const std::filesystem::path& icons) {
  Desktop desktop;
  const std::string app_id = settings.packageId();
  // X11's WM_CLASS comes from the program name, read when GTK opens the display.
  g_set_prgname(app_id.c_str());
  RendererChoice renderer;
  ChooseRendererBeforeStart(&renderer);
  if (!gtk_init_check())
    throw ConfigError("no display to open the window on (use --headless, or run under Xvfb)");
  Log::Info(ConfirmRenderer(gdk_display_get_default(), &renderer));
  // The icon under the application id, also from a prefix the desktop does not search.
  if (GdkDisplay* display = gdk_display_get_default(); display && !icons.empty())
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), icons.c_str());
  gtk_window_set_default_icon_name(app_id.c_str());
  desktop.instance = std::make_unique<AppInstance>(app_id, RunsUnique(o), bus);
  if (desktop.instance->HandedOver()) {
    desktop.handed_over = true;
    return desktop;
  }
  desktop.window = std::make_unique<GameWindow>(
      settings.GetString("windowTitle", brand::kWindowTitle), settings.GetInt("windowWidth", 960),
      settings.GetInt("windowHeight", 640), desktop.instance->app());
  desktop.instance->SetOnActivate([window = desktop.window.get()] {
    Log::Info("App : a second launch brought the window forward");
    window->Show();
  });
  return desktop;
}

int Run(const AppOptions& o) {
  QuitSignals signals;
  OpenLog(o.log);
  RaiseDescriptorLimit();  // before any thread or helper process starts
  const DataDirs dirs = ChooseDataDirs(o);
  const auto& packaged = dirs.packaged;
  const auto& config = dirs.config;
  const std::filesystem::path settings_file =
      o.settings.empty() ? config / "settings.json" : std::filesystem::path(o.settings);
  const std::filesystem::path scene_file =
      o.scene.empty() ? config / "scenes" / "start.json" : std::filesystem::path(o.scene);

  // Everything below is current only while it lives, so nothing dangles after Run.
  ScopedAppSettings scoped_settings(AppSettings::Load(settings_file));
  AppSettings& settings = scoped_settings.get();
  ApplyLogLimits(settings);
  settings.MutableOptions() = o;  // what the services read of the command line

  // Before anything that uses the session bus on the main thread (GTK, SDL's audio start).
  std::string why;
  const SessionBus bus = ReachSessionBus(3.0, signals, &why);
  if (!signals.received()) GoOnWithoutSessionBus(bus, why);
  NetworkWatch::Shared();  // answers before the boot's first reachability check

  // Before the preferences and the listener: a second launch touches neither.
  Desktop desktop;
  if (!o.headless && !signals.received())
    desktop = OpenDesktop(o, settings, bus == SessionBus::Reached, dirs.icons);
  if (desktop.handed_over) {
    Log::Info(std::string(brand::kName) + " is already running; its window was brought forward");
    return 0;
  }
  if (signals.received()) {
    Log::Info(std::string(brand::kName) + " stopped");
    return 0;
  }
  GameWindow* window = desktop.window.get();
  // The device's probe takes a tenth of a second on some machines: it runs while the window
  // and the scene are made.
  AudioDevice::OpenAhead();

  AppPaths paths = AppPaths::Defaults(packaged);
  if (!o.cache.empty()) paths.cache = o.cache;
  if (!o.data.empty()) paths.data = o.data;
  CheckFoldersApart(paths.cache, paths.data);
  std::filesystem::create_directories(paths.cache);
  std::filesystem::create_directories(paths.data);
  const FolderLocks folder_locks = LockFolders(paths.cache, paths.data);
  ScopedAppPaths scoped_paths(paths);
  ScopedPreferences scoped_prefs(paths.data / "preferences.db");
  Preferences& prefs = scoped_prefs.get();

  auto services = std::make_unique<ThreadedServices>();

  ComponentRegistry registry = AllComponents();
#ifdef TOBBLE_TEST_HOOKS
  RegisterTestHookComponents(registry);
#endif
  SessionScope session;  // this start's release target and login; it outlives every reload
  Engine engine(std::move(registry));
  signals.Attach(&engine);
  const std::filesystem::path window_file = paths.data / "window.json";
  if (window) {
    window->SetOnClose([&engine] { engine.RequestQuit(); });
    window->SetOnSightChanged([&engine](bool in_sight) {
      Log::Info(in_sight ? "App : the window is back in sight"
                         : "App : the window is out of sight");
      engine.SetApplicationPaused(!in_sight);
    });
    RestoreWindow(*window, window_file);
    window->Show();
    Sprite::SetPreferredDensity(window->ScaleFactor());
    if (Sprite::PreferredDensity() == 2) Log::Info("App : window scale 2: double-size pictures");
  }
  Log::Info(std::string(brand::kName) + " " + settings.appVersion() + " starting: scene " +
            scene_file.string() + ", content root " + paths.cache.string() + ", data " +
            paths.data.string());
  engine.LoadScene(scene_file);

  // A demo or smoke run under Xvfb ends by itself.
  guint exit_after = 0;
  if (o.exit_after)
    exit_after = g_timeout_add(static_cast<guint>(*o.exit_after * 1000), &OnExitAfter, &engine);
  FrameLoop loop(engine);
  std::unique_ptr<DemoRun> demo;
  if (o.until_visible) {
    demo = std::make_unique<DemoRun>(engine, window, *o.until_visible, o.screenshot, o.report);
    loop.SetAfterFrame([&demo] { demo->AfterFrame(); });
  }
  loop.Run();
  if (window) {
    RememberWindow(*window, window_file);
    window->SetOnSightChanged(nullptr);  // the engine goes before the window
  }

  // The stop, in this order: the scene (every component), the sources that point at the engine,
  // the threads, then what is kept on disk.
  engine.Quit();
  signals.Attach(nullptr);
  if (exit_after) g_source_remove(exit_after);
  services.reset();
  prefs.Save();
  NetworkWatch::Shared().Stop();
  Log::Info(std::string(brand::kName) + " stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // First: a quit signal from here on ends the start with status 0; then the types other
  // threads use are registered here, before any thread starts.
  QuitSignals::Hold();
  RegisterSharedTypes();
  try {
    AppOptions o = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (o.help) {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    if (o.version) {
      std::puts(TOBBLE_BRAND_PROGRAM " " TOBBLE_BRAND_VERSION);
      return 0;
    }
    return Run(o);
  } catch (const std::exception& e) {
    LogStartFailure(e.what());
    return 1;
  }
}
