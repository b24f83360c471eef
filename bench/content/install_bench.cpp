// A first start's installation in this process, as the shell runs it: the content scene
// (GameData, DialogManager, the local server, AssetBundleManager) on fresh folders, the engine
// ticked at 30 fps in real time, every frame's work timed. Prints the installation's time, the
// frames it spanned, the longest frame and the 99th percentile, and the process's peak memory.
//
// usage: content_install_bench PACKAGED_DIR WORK_DIR
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/preferences.h"
#include "shell/content/asset_bundle_manager.h"
#include "shell/content/register.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/register.h"
#include "shell/foundation/game_data.h"
#include "shell/foundation/register.h"
#include "shell/foundation/session.h"
#include "shell/localserver/register.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process's peak resident memory, in MiB.
double PeakMiB() {
  // Each pass reads a line's first word as the key, and getline then drops the rest of that line,
  // reusing key as scratch. The kernel gives VmHWM in KiB, so 204800 comes back as 200 MiB.
  // Without /proc or that line the result is 0.
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib / 1024;
    }
    std::getline(status, key);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tobble;
  if (argc != 3) {
    std::fputs("usage: content_install_bench PACKAGED_DIR WORK_DIR\n", stderr);
    return 2;
  }
  const fs::path packaged = argv[1], work = argv[2];
  // Everything already in WORK_DIR is deleted, so it must be a folder the caller can lose.
  // Leftovers of an earlier run would make this something other than a first start.
  fs::remove_all(work);
  fs::create_directories(work / "cache");
  fs::create_directories(work / "data");
  // These guards are declared before the engine and so are destroyed after it: the paths, settings
  // and preferences stay in place for as long as components can use them.
  ScopedAppPaths paths(AppPaths{packaged, work / "cache", work / "data"});
  ScopedAppSettings settings{AppSettings(nlohmann::json::object())};
  ScopedPreferences prefs(work / "data/preferences.db");

  ComponentRegistry registry;
  RegisterFoundationComponents(registry);
  RegisterDialogComponents(registry);
  RegisterLocalServerComponents(registry);
  RegisterContentComponents(registry);
  SessionScope session;
  Engine engine(std::move(registry));
  session.session().tables().AppURL =
      EnvironmentFromJson({{{"Key", "develop"}, {"Value", "http://127.0.0.1:9/"}}});
  nlohmann::json objects = nlohmann::json::array();
  objects.push_back({{"name", "GameData"}, {"components", {{{"type", "GameData"}}}}});
  objects.push_back({{"name", "DialogManager"}, {"components", {{{"type", "DialogManager"}}}}});
  objects.push_back(
      {{"name", "HTTPServer"},
       {"components",
        {{{"type", "HTTPServer"},
          {"port", 0},
          {"OnRequest",
           {{{"object", "RequestHandler"}, {"method", "RequestHandler.OnRequest"}}}}}}}});
  objects.push_back({{"name", "RequestHandler"}, {"components", {{{"type", "RequestHandler"}}}}});
  objects.push_back(
      {{"name", "AssetBundleManager"}, {"components", {{{"type", "AssetBundleManager"}}}}});
  engine.LoadSceneJson({{"name", "content"}, {"objects", objects}}, "install bench scene");
  // One frame runs before the manager is used, since components get their Start in the first
  // frame.
  engine.Tick(1.0 / 30);

  auto& manager = AssetBundleManager::Instance();
  manager.Init(session.session().AssetPath());
  // Set only by the callback of LoadAllAsset. The routine can also end without calling it, so
  // task->done alone does not mean the content was installed.
  bool reported = false;
  auto task =
      manager.StartRoutine(manager.LoadAllAsset(1, {}, [&](GameState) { reported = true; }));
  GMainContext* context = g_main_context_default();
  const auto period = std::chrono::microseconds(33333);
  std::vector<double> frames_ms;
  // Frames during which the archive's copy sits in the data folder under its hidden name: from
  // the copy's start to the mark, the archive's whole installation.
  double archive_max = 0;
  int archive_frames = 0;
  // Looks for a name that starts with the prefix; rfind with position 0 tests only the start. The
  // folder changes while the installation runs, so errors go to ec and count as "not in progress"
  // instead of throwing.
  auto archive_in_progress = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(work / "data", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind(".res.zip.part-", 0) == 0) return true;
    return false;
  };
  const auto start = Clock::now();
  auto next = start;
  // After five minutes the loop gives up with reported still false, and the run ends as a failure
  // below.
  while (!task->done && Clock::now() - start < std::chrono::minutes(5)) {
    const auto frame_start = Clock::now();
    // Handles every GLib event that is ready, without blocking, before the engine's tick. This
    // work counts towards the frame's time.
    while (g_main_context_iteration(context, FALSE)) {
    }
    engine.Tick(1.0 / 30);
    // Taken before the folder is scanned, so the bench's own scan is not counted as frame work.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count();
    if (archive_in_progress()) {
      archive_max = std::max(archive_max, ms);
      ++archive_frames;
    }
    frames_ms.push_back(ms);
    next += period;
    std::this_thread::sleep_until(next);
    // A late frame moves the schedule instead of leaving a debt. If the work takes 50 ms against a
    // 33.3 ms period, the next deadline is counted from 50 ms, not 33.3, so no burst of short
    // frames follows to catch up.
    if (Clock::now() > next) next = Clock::now();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const int dialog = DialogManager::Instance().ShownCode();
  engine.Quit();
  if (!reported) {
    std::fprintf(stderr, "content_install_bench: the installation stopped (dialog %d)\n", dialog);
    return 1;
  }
  std::vector<double> sorted = frames_ms;
  std::sort(sorted.begin(), sorted.end());
  // With 300 frames the index is 297, which leaves two slower frames above it. With 100 frames or
  // fewer it is the last element, so p99 equals the maximum.
  const double p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
  std::printf(
      "install %.2f s in %zu frames; frame work max %.1f ms, p99 %.1f ms; peak RSS %.0f MiB\n",
      seconds, frames_ms.size(), sorted.back(), p99, PeakMiB());
  // Sorts indices rather than times, so the printed index tells when in the installation the slow
  // frame came; frames_ms keeps its order of time.
  std::vector<size_t> order(frames_ms.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return frames_ms[a] > frames_ms[b]; });
  std::printf("while the archive installed: %d frames, the longest %.1f ms\n", archive_frames,
              archive_max);
  std::printf("longest frames (index: ms):");
  for (size_t i = 0; i < std::min<size_t>(5, order.size()); ++i)
    std::printf(" %zu: %.1f", order[i], frames_ms[order[i]]);
  std::printf("\n");
  return 0;
}
