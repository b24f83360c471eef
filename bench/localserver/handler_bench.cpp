// The request handler's own work for a cached file, without the listener.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/files/beneath.h"
#include "shell/localserver/request_target.h"

namespace {

// A folder with one 4 KiB script, removed when the benchmark ends.
struct Folder {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tobble-handler-bench-" + std::to_string(getpid()));
  Folder() {
    std::filesystem::create_directories(dir / "app");
    std::ofstream(dir / "app/game.min.js", std::ios::binary) << std::string(4096, 'j');
  }
  ~Folder() { std::filesystem::remove_all(dir); }
};
const Folder folder;

// What the handler does for a cached file before the listener sends it: the target rules on the
// decoded name, the open beneath the content root, the size and the Content-Type.
void BM_CachedFileLookup(benchmark::State& state) {
  const std::filesystem::path root = folder.dir;
  const std::string_view target = "/app/game.min.js";
  for (auto _ : state) {
    const std::string raw = tobble::RawFilePath(target);
    std::string path;
    benchmark::DoNotOptimize(tobble::DecodeFilePath(raw, &path));
    tobble::UniqueFd fd = tobble::OpenBeneath(root, path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    benchmark::DoNotOptimize(fstat(fd.get(), &st));
    benchmark::DoNotOptimize(tobble::ContentTypeFor(path));
  }
}
BENCHMARK(BM_CachedFileLookup);

}  // namespace
