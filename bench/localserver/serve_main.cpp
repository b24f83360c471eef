// Runs only the local web server, the way the shell runs it (the engine's frame loop on the
// GLib main context), serving a folder as the content root. For the peer benchmarks and the
// load run. Usage: localserver_bench_host ROOT PORT   (ends on SIGINT or SIGTERM)
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dialogs/register.h"
#include "engine/app_settings.h"
#include "engine/engine.h"
#include "engine/frame_loop.h"
#include "foundation/register.h"
#include "foundation/session.h"
#include "localserver/http_server.h"
#include "localserver/register.h"

namespace {

gboolean OnSignal(gpointer engine) {
  static_cast<tobble::Engine*>(engine)->RequestQuit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tobble;
  if (argc != 3) {
    std::fputs("usage: localserver_bench_host ROOT PORT\n", stderr);
    return 2;
  }
  const std::filesystem::path root = std::filesystem::absolute(argv[1]);
  const int port = std::atoi(argv[2]);

  AppSettings settings;
  AppSettings::SetCurrent(&settings);
  // No packaged folder: a miss in the root goes straight to the (absent) content server.
  AppPaths::SetCurrent({{}, root, root / ".data"});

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
  loop.Run();
  engine.Quit();
  return 0;
}
