// The shell's local server (HTTPServer and RequestHandler in the engine's frame loop) under a
// descriptor limit, so a test can drive it past the limit in a process of its own.
// Usage: localserver_limited_host ROOT NOFILE [NOFILE_LATER]
// (prints "listening PORT"; runs until killed). With NOFILE_LATER the limit is lowered to it once
// the listener serves, as if the rest of the process had taken the descriptors its cap left.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "engine/engine.h"
#include "engine/frame_loop.h"
#include "local_server_fixture.h"
#include "platform/app_settings.h"
#include "shell/foundation/session.h"

int main(int argc, char** argv) {
  using namespace tobble;
  if (argc != 3 && argc != 4) return 2;
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = std::strtoull(argv[2], nullptr, 10);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
  const std::filesystem::path root = argv[1];
  ScopedAppSettings settings{AppSettings{}};
  SessionScope session;
  ScopedAppPaths paths(AppPaths{{}, root, root / ".data"});
  Engine engine(tobble::testing::LocalServerRegistry());
  engine.LoadSceneJson(tobble::testing::LocalServerScene("http://127.0.0.1:9/"), "limited host");
  engine.Tick(1.0 / 30);
  if (!HTTPServer::Instance().isStarted) return 1;
  if (argc == 4) {
    limit.rlim_cur = std::strtoull(argv[3], nullptr, 10);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
  }
  std::printf("listening %d\n", HTTPServer::Instance().BoundPort());
  std::fflush(stdout);
  FrameLoop loop(engine);
  loop.Run();
  return 0;
}
