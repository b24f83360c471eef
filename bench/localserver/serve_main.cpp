// Runs only the local web server, the way the shell runs it (the engine's frame loop on the
// GLib main context), serving a folder as the content root. For the peer benchmarks and the
// load run. Usage: localserver_bench_host ROOT PORT [--frames FILE] [--server URL]   (ends on
// SIGINT or SIGTERM). With --frames it writes the wall-clock time of every frame, in
// microseconds, one a line, to FILE when it ends (frames.sh turns them into frame intervals).
// With --server a miss is fetched from the content server at URL (miss.sh); without, it fails.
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
  std::string frames_file;
  std::string server = "http://127.0.0.1:9";
  bool usage = argc < 3 || argc % 2 == 0;
  for (int i = 3; !usage && i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--frames")
      frames_file = argv[i + 1];
    else if (flag == "--server")
      server = argv[i + 1];
    else
      usage = true;
  }
  if (usage) {
    std::fputs("usage: localserver_bench_host ROOT PORT [--frames FILE] [--server URL]\n", stderr);
    return 2;
  }
  const bool frames = !frames_file.empty();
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
      EnvironmentFromJson({{{"Key", "develop"}, {"Value", server + "/"}}});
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
    std::ofstream out(frames_file);
    for (gint64 t : stamps) out << t << '\n';
  }
  return 0;
}
