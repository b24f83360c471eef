// Runs only the local web server, the way the shell runs it (the engine's frame loop on the
// GLib main context), serving a folder as the content root. For the peer benchmarks and the
// load run. Usage: localserver_bench_host ROOT PORT [--frames FILE]   (ends on SIGINT or
// SIGTERM). With --frames it writes the wall-clock time of every frame, in microseconds, one a
// line, to FILE when it ends (frames.sh turns them into frame intervals).
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/frame_loop.h"
#include "platform/app_settings.h"
#include "shell/dialogs/register.h"
#include "shell/foundation/register.h"
#include "shell/foundation/session.h"
#include "shell/localserver/http_server.h"
#include "shell/localserver/register.h"

namespace {

gboolean OnSignal(gpointer engine) {
  static_cast<tobble::Engine*>(engine)->RequestQuit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tobble;
  const bool frames = argc == 5 && std::string(argv[3]) == "--frames";
  if (argc != 3 && !frames) {
    std::fputs("usage: localserver_bench_host ROOT PORT [--frames FILE]\n", stderr);
    return 2;
  }
  const std::filesystem::path root = std::filesystem::absolute(argv[1]);
  const int port = std::atoi(argv[2]);

  ScopedAppSettings settings{AppSettings{}};
  // No packaged folder: a miss in the root goes straight to the (absent) content server.
  ScopedAppPaths paths(AppPaths{{}, root, root / ".data"});

  ComponentRegistry registry;
  RegisterFoundationComponents(registry);
  RegisterDialogComponents(registry);
  RegisterLocalServerComponents(registry);
  SessionScope session;
  Engine engine(std::move(registry));
  session.session().tables().AppURL =
      EnvironmentFromJson({{{"Key", "develop"}, {"Value", "http://127.0.0.1:9/"}}});
  g_unix_signal_add(SIGINT, &OnSignal, &engine);
  g_unix_signal_add(SIGTERM, &OnSignal, &engine);

  nlohmann::json scene = {
      {"name", "bench"},
      {"objects",
       {{{"name", "HTTPServer"},
         {"components",
          {{{"type", "HTTPServer"},
            {"port", port},
            {"path", "/"},
            {"OnRequest",
             {{{"object", "RequestHandler"}, {"method", "RequestHandler.OnRequest"}}}}}}}},
        {{"name", "RequestHandler"}, {"components", {{{"type", "RequestHandler"}}}}}}}};
  engine.LoadSceneJson(scene, "bench scene");
  engine.Tick(1.0 / 30);
  if (!HTTPServer::Instance().isStarted) return 1;
  std::printf("listening %d\n", HTTPServer::Instance().BoundPort());
  std::fflush(stdout);

  FrameLoop loop(engine);
  std::vector<gint64> stamps;
  if (frames) {
    stamps.reserve(1 << 16);
    loop.SetAfterFrame([&stamps] { stamps.push_back(g_get_real_time()); });
  }
  loop.Run();
  engine.Quit();
  if (frames) {
    std::ofstream out(argv[4]);
    for (gint64 t : stamps) out << t << '\n';
  }
  return 0;
}
