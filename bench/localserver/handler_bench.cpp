// The request handler's own work for a cached file, without the listener: the target check,
// the file lookup (one stat and a hash lookup once the file is cached) and the Content-Type.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "localserver/file_cache.h"
#include "localserver/request_target.h"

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

void BM_CachedFileLookup(benchmark::State& state) {
  tobble::FileCache cache(16u << 20, /*settle_seconds=*/0);
  const std::string root = folder.dir.native();
  const std::string_view target = "/app/game.min.js";
  std::string scratch;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tobble::ClassifyTarget(target));
    scratch.assign(root).append(target);
    tobble::FileBody body = cache.Open(scratch);
    benchmark::DoNotOptimize(body.bytes());
    benchmark::DoNotOptimize(tobble::ContentTypeFor(target));
  }
}
BENCHMARK(BM_CachedFileLookup);

void BM_UncachedFileRead(benchmark::State& state) {
  const std::string path = (folder.dir / "app/game.min.js").native();
  for (auto _ : state) {
    tobble::FileBody body = tobble::FileBody::Open(path.c_str());
    benchmark::DoNotOptimize(body.bytes());
  }
}
BENCHMARK(BM_UncachedFileRead);

}  // namespace
