// Unpacking the web content archive: the shell's extractor (on its workers) against
// `unzip -o -q` and `bsdtar -xf` on the same archive, side by side in one run. Each round
// unpacks into a fresh folder with each, in a rotating order so none always meets a warmer page
// cache. Pin it (taskset) to give it a number of cores; the extractor uses that many workers.
// With --dir the generated archive is kept there and reused by later runs.
//
// usage: content_extract_bench [--files N] [--mib M] [--rounds R] [--dir WORK_DIR]
//                              [--workers W]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bundles/bundle_writer.h"
#include "shell/content/archive_extractor.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int files = 2000;
  int mib = 50;
  int rounds = 7;
  int workers = 0;
  fs::path dir;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--files") {
      o.files = std::stoi(value);
    } else if (key == "--mib") {
      o.mib = std::stoi(value);
    } else if (key == "--rounds") {
      o.rounds = std::stoi(value);
    } else if (key == "--workers") {
      o.workers = std::stoi(value);
    } else if (key == "--dir") {
      o.dir = value;
    } else {
      throw std::runtime_error("unknown option " + key);
    }
  }
  return o;
}

// Web content as it comes: about two thirds of the bytes are text that deflates well (scripts,
// styles, pages, JSON), the rest pictures and sounds that are already compressed and stored.
std::vector<tobble::BundleAsset> MakeEntries(int files, size_t total) {
  static const char* kWords[] = {"function", "return", "const", "bubble", "score", "{", "}",
                                 "=>",       "var",    "this",  "div",    "0.5",   ";", "\n"};
  std::mt19937_64 rng(12345);
  std::vector<tobble::BundleAsset> entries;
  entries.reserve(static_cast<size_t>(files));
  const size_t each = total / static_cast<size_t>(files);
  size_t written = 0;
  for (int i = 0; i < files; ++i) {
    tobble::BundleAsset e;
    const bool binary = i % 3 == 2;
    const char* ext = binary ? (i % 2 ? ".png" : ".ogg") : (i % 4 == 0 ? ".js" : ".css");
    e.name = "dir" + std::to_string(i % 40) + "/sub" + std::to_string(i % 7) + "/file" +
             std::to_string(i) + ext;
    // Sizes vary around the mean so some files are small and a few are large; the last one
    // makes up the total.
    size_t size = each / 4 + rng() % (each * 3 / 2 + 1);
    if (i == files - 1) size = total > written ? total - written : 0;
    written += size;
    e.bytes.reserve(size);
    if (binary) {
      while (e.bytes.size() < size) e.bytes.push_back(static_cast<uint8_t>(rng()));
    } else {
      while (e.bytes.size() < size) {
        const char* w = kWords[rng() % std::size(kWords)];
        for (const char* c = w; *c && e.bytes.size() < size; ++c)
          e.bytes.push_back(static_cast<uint8_t>(*c));
        if (e.bytes.size() < size) e.bytes.push_back(' ');
      }
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

void Run(std::vector<std::string> command) {
  std::vector<char*> args;
  for (auto& a : command) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start " + command[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(command[0] + " failed");
}

void RunExtract(const fs::path& archive, const fs::path& target, int workers) {
  tobble::ExtractResult r = tobble::ExtractArchive(archive, target, {}, {.workers = workers});
  if (!r.ok) throw std::runtime_error("extract failed: " + r.error);
}

double TimeInto(const fs::path& fresh, const std::function<void(const fs::path&)>& run) {
  fs::remove_all(fresh);
  fs::create_directories(fresh);
  ::sync();  // the previous round's writes do not land on this one's clock
  auto start = Clock::now();
  run(fresh);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t CountFiles(const fs::path& dir, uintmax_t* bytes) {
  size_t n = 0;
  *bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) {
      ++n;
      *bytes += e.file_size();
    }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options o = ParseOptions(argc, argv);
    fs::path work = o.dir;
    if (work.empty()) {
      std::string pattern = (fs::temp_directory_path() / "extract-bench-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a work folder");
      work = pattern;
    }
    fs::create_directories(work);
    const fs::path archive =
        work / ("res-" + std::to_string(o.files) + "-" + std::to_string(o.mib) + ".zip");
    const size_t total = static_cast<size_t>(o.mib) << 20;
    if (!fs::exists(archive)) tobble::WriteBundle(archive, MakeEntries(o.files, total));

    const int workers = o.workers > 0 ? o.workers : tobble::DefaultExtractWorkers();
    struct Tool {
      const char* name;
      std::function<void(const fs::path&)> run;
      std::vector<double> ms;
    };
    std::vector<Tool> tools = {
        {"ExtractArchive", [&](const fs::path& d) { RunExtract(archive, d, workers); }, {}},
        {"unzip -o -q",
         [&](const fs::path& d) {
           Run({"unzip", "-o", "-q", archive.string(), "-d", d.string()});
         },
         {}},
        {"bsdtar -xf",
         [&](const fs::path& d) {
           Run({"bsdtar", "-xf", archive.string(), "-C", d.string()});
         },
         {}},
    };
    for (int round = 0; round < o.rounds; ++round)
      for (size_t k = 0; k < tools.size(); ++k) {
        Tool& t = tools[(k + static_cast<size_t>(round)) % tools.size()];
        t.ms.push_back(TimeInto(work / "out", t.run));
        uintmax_t bytes = 0;
        const size_t files = CountFiles(work / "out", &bytes);
        if (files != static_cast<size_t>(o.files) || bytes != total)
          throw std::runtime_error(std::string(t.name) + " left other files");
      }
    fs::remove_all(work / "out");

    std::printf("archive: %d files, %.1f MiB unpacked, %.1f MiB packed; %d rounds, %d workers\n",
                o.files, static_cast<double>(total) / (1 << 20),
                static_cast<double>(fs::file_size(archive)) / (1 << 20), o.rounds, workers);
    const double ours = Median(tools[0].ms);
    for (const Tool& t : tools)
      std::printf("%-16s median %8.1f ms  (min %.1f)\n", t.name, Median(t.ms),
                  *std::min_element(t.ms.begin(), t.ms.end()));
    std::printf(
        "ratio unzip / ExtractArchive: %.2f; bsdtar / ExtractArchive: %.2f (above 1: "
        "ExtractArchive is faster)\n",
        Median(tools[1].ms) / ours, Median(tools[2].ms) / ours);
    if (o.dir.empty()) fs::remove_all(work);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "content_extract_bench: %s\n", e.what());
    return 1;
  }
}
