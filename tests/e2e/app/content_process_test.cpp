// The installer in the real shell process, seen from outside through its local server: an
// unpacking killed in the middle of a large entry, an app update installed at the next start,
// and the folders a shell keeps to itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <tuple>

#include "http_probe.h"
#include "platform/bundles/zip_handle.h"
#include "support/child_process.h"
#include "support/devserver_fixture.h"
#include "support/test_port.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kBigBytes = size_t(384) << 20;

// A shell run on fixed folders and port, against the development server.
class ShellRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(BinaryDir() / "packaged", packaged, fs::copy_options::recursive);
    if (fs::exists(BinaryDir() / "config"))
      fs::copy(BinaryDir() / "config", config, fs::copy_options::recursive);
  }
  std::unique_ptr<ChildProcess> Run(const std::string& name) { return Run(name, cache, data); }
  std::unique_ptr<ChildProcess> Run(const std::string& name, const fs::path& cache_dir,
                                    const fs::path& data_dir) {
    fs::create_directories(dir / name);
    std::vector<std::string> args = {
        "--headless",       "--packaged", packaged.string(),    "--cache",
        cache_dir.string(), "--data",     data_dir.string(),    "--log",
        Log(name).string(), "--port",     std::to_string(port), "--server",
        server.url()};
    if (fs::exists(config)) args.insert(args.end(), {"--config", config.string()});
    return std::make_unique<ChildProcess>(BinaryDir() / "app" / "tobble", args, dir / name);
  }
  fs::path Log(const std::string& name) const { return dir / name / "tobble.log"; }
  Reply Get(const std::string& target) const { return Exchange(port, GetRequest(target)); }
  void Stop(ChildProcess& child) {
    child.Signal(SIGTERM);
    EXPECT_TRUE(child.Wait().exited) << child.Stderr();
  }

  TempDir dir;
  fs::path packaged = dir / "packaged";
  fs::path config = dir / "config";
  fs::path cache = dir / "cache";
  fs::path data = dir / "data";
  TestPort test_port;  // fixed for the test, as an install's port is
  int port = test_port.port();
  DevServerProcess server;
};

// res.zip with a large entry of zeros (quick to pack at the lowest level, slow enough to write
// that a start can be killed in the middle of it) and a small one.
void WriteBigArchive(const fs::path& file) {
  std::vector<uint8_t> zeros(kBigBytes, 0);
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  zip_source_t* big = zip_source_buffer(zip, zeros.data(), zeros.size(), 0);
  zip_int64_t index = zip_file_add(zip, "big.bin", big, ZIP_FL_OVERWRITE);
  ASSERT_GE(index, 0);
  zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
  static const char kCss[] = "body{}";
  zip_file_add(zip, "css/game.css", zip_source_buffer(zip, kCss, sizeof kCss - 1, 0),
               ZIP_FL_OVERWRITE);
  ASSERT_EQ(zip_close(zip), 0);
}

// Some file beneath `folder` whose name holds `name`, already partly written.
bool PartlyWritten(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().find(name) != std::string::npos && it->file_size(ec) > 0 &&
        it->file_size(ec) < kBigBytes)
      return true;
  return false;
}

bool WaitFor(const std::function<bool()>& done, double seconds) {
  auto give_up = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(ShellRuns, KilledInTheMiddleOfAnEntryNoPartialFileIsEverAnswered) {
  WriteBigArchive(packaged / "res.zip");
  auto first = Run("first");
  ASSERT_TRUE(WaitFor([&] { return PartlyWritten(cache / "app", "big.bin"); }, 60))
      << ReadFile(Log("first"));
  first->Signal(SIGKILL);
  first->Wait();
  std::error_code ec;
  const auto left = fs::file_size(cache / "app/big.bin", ec);
  EXPECT_TRUE(ec || left == kBigBytes) << "a half-written big.bin under its own name: " << left;

  // The next start, asked for the file all along: never a part of it.
  auto second = Run("second");
  int full = 0, partial = 0;
  bool installed = false;
  const auto give_up = Clock::now() + std::chrono::seconds(90);
  while (!installed && Clock::now() < give_up) {
    installed = fs::exists(data / "res.zip");  // marked as unpacked once it all is
    Reply reply = Exchange(port, GetRequest("/app/big.bin"), /*keep_body=*/false);
    if (reply.status == 200) ++(reply.bodyBytes == kBigBytes ? full : partial);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(partial, 0) << full << " full answers";
  ASSERT_TRUE(installed) << ReadFile(Log("second"));
  Reply last = Exchange(port, GetRequest("/app/big.bin"), /*keep_body=*/false);
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.bodyBytes, kBigBytes);
  // What the killed run left under temporary names is gone.
  for (const fs::path& folder : {cache / "app", data})
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
  Stop(*second);
}

TEST_F(ShellRuns, AChangedPackagedPageIsServedAfterARestartAndAnUnchangedStartCopiesNothing) {
  auto run = [&](const std::string& name, const std::string& expected_line) {
    auto child = Run(name);
    EXPECT_TRUE(WaitForText(*child, Log(name), expected_line, 90)) << ReadFile(Log(name));
    Reply page = Get("/app/index.html");
    Stop(*child);
    return page;
  };
  const std::string original = ReadFile(packaged / "app/index.html");
  Reply first = run("first", "installed: 9 packaged files copied, the archive unpacked");
  EXPECT_EQ(first.body, original);

  struct stat before {};
  ::stat((cache / "app/index.html").c_str(), &before);
  Reply same = run("same", "installed: 0 packaged files copied, the archive already unpacked");
  EXPECT_EQ(same.body, original);
  struct stat after {};
  ::stat((cache / "app/index.html").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // The app is updated: its packaged page changes.
  const std::string updated = "<html><body>the updated game</body></html>";
  WriteFile(packaged / "app/index.html", updated);
  Reply refreshed = run("updated", "installed: 9 packaged files copied, the archive unpacked");
  EXPECT_EQ(refreshed.status, 200);
  EXPECT_EQ(refreshed.body, updated);
  EXPECT_NE(ReadFile(Log("updated")).find("installing it again"), std::string::npos);
}

TEST_F(ShellRuns, AnEmptiedContentRootGetsTheArchiveAgain) {
  const std::string css = [&] {
    Result<ZipPtr> zip = OpenZipFile(packaged / "res.zip");
    ZipFilePtr entry(zip ? zip_fopen(zip->get(), "css/tobble.css", 0) : nullptr);
    std::string text(1 << 16, '\0');
    zip_int64_t n = entry ? zip_fread(entry.get(), text.data(), text.size()) : -1;
    return n > 0 ? text.substr(0, size_t(n)) : std::string();
  }();
  ASSERT_FALSE(css.empty()) << "the sample archive holds css/tobble.css";

  auto first = Run("first");
  ASSERT_TRUE(WaitForText(*first, Log("first"), "the archive unpacked", 90))
      << ReadFile(Log("first"));
  EXPECT_EQ(Get("/app/css/tobble.css").body, css);
  Stop(*first);

  for (const auto& e : fs::directory_iterator(cache)) fs::remove_all(e.path());
  auto second = Run("second");
  ASSERT_TRUE(WaitForText(*second, Log("second"),
                          "installed: 9 packaged files copied, the archive unpacked", 90))
      << ReadFile(Log("second"));
  Reply again = Get("/app/css/tobble.css");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, css);
  // Answered from the content root: the content server, which has no such file, was not asked.
  EXPECT_EQ(server.Log().find("tobble.css"), std::string::npos) << server.Log();
  Stop(*second);
}

// The lines of the shell's own complaints (the log may also reach standard error).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tobble: ", 0) == 0) lines.push_back(line);
  return lines;
}

TEST_F(ShellRuns, ASecondShellOnTheSameFoldersEndsWithOneLineAndTakesNothingOfTheFirsts) {
  auto first = Run("first");
  ASSERT_TRUE(WaitForText(*first, Log("first"), "installed: ", 90)) << ReadFile(Log("first"));
  // A write of the first shell in flight, and one that a run long gone left.
  const std::string in_flight = ".game.min.js.part-" + std::to_string(first->pid()) + "-7";
  WriteFile(cache / "app" / in_flight, "half");
  WriteFile(data / ".res.zip.part-999999999-0", "left by a run long gone");

  for (const auto& [name, cache_dir, data_dir] :
       {std::tuple{"same", cache, data}, std::tuple{"same-content-root", cache, dir / "other-data"},
        std::tuple{"same-data", dir / "other-cache", data}}) {
    auto second = Run(name, cache_dir, data_dir);
    ExitStatus status = second->Wait(30);
    ASSERT_TRUE(status.exited) << name << ": ended by signal " << status.signal;
    EXPECT_EQ(status.code, 1) << name;
    const auto lines = Lines(second->Stderr());
    ASSERT_EQ(lines.size(), 1u) << name << ": " << second->Stderr();
    EXPECT_NE(
        lines[0].find("is in use by another Tobble (process " + std::to_string(first->pid()) + ")"),
        std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(cache_dir == cache ? "content root " + cache.string()
                                               : "data folder " + data.string()),
              std::string::npos)
        << lines[0];
  }
  EXPECT_EQ(ReadFile(cache / "app" / in_flight), "half");
  EXPECT_TRUE(fs::exists(data / ".res.zip.part-999999999-0"));
  EXPECT_EQ(Get("/app/index.html").status, 200);
  EXPECT_TRUE(first->Running());
  Stop(*first);

  // With the first shell gone the folders are free again, and only the leftover of a process
  // that has ended is swept; the one named after the first shell goes too, now that it ended.
  auto third = Run("third");
  ASSERT_TRUE(WaitForText(*third, Log("third"), "installed: ", 90)) << ReadFile(Log("third"));
  EXPECT_FALSE(fs::exists(data / ".res.zip.part-999999999-0"));
  EXPECT_FALSE(fs::exists(cache / "app" / in_flight));
  Stop(*third);
}

TEST_F(ShellRuns, OverlappingFoldersStopTheStartWithOneLine) {
  auto child = Run("overlap", data / "cache", data);
  ExitStatus status = child->Wait(30);
  ASSERT_TRUE(status.exited) << "ended by signal " << status.signal;
  EXPECT_EQ(status.code, 1);
  const auto lines = Lines(child->Stderr());
  ASSERT_EQ(lines.size(), 1u) << child->Stderr();
  EXPECT_NE(lines[0].find("the content root lies inside the data folder"), std::string::npos)
      << lines[0];
  EXPECT_FALSE(fs::exists(data / "cache"));
  EXPECT_FALSE(fs::exists(data / "preferences.db"));
}

}  // namespace
}  // namespace tobble::testing
