// What the archive may take before anything of it is written, and what an interrupted
// unpacking leaves for the next start to clear.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "base/files/folder_lock.h"
#include "content_fixture.h"
#include "shell/content/archive_extractor.h"
#include "support/child_process.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

const std::vector<GameState> kReported = {GameState::RoadAssetBundle};
const Names kPageFiles = {"game.min.js", "index.html"};

// An archive whose central directory declares `declared` bytes for each of `entries` small
// entries: libzip reports what the directory says, the data itself is a single byte each.
void WriteDeclaringZip(const fs::path& file, int entries, uint32_t declared) {
  std::vector<BundleAsset> assets;
  for (int i = 0; i < entries; ++i) assets.push_back({"f" + std::to_string(i) + ".bin", {'x'}});
  WriteZip(file, assets);
  std::string zip = ReadFile(file);
  const std::string central("PK\1\2", 4);
  for (size_t at = zip.find(central); at != std::string::npos; at = zip.find(central, at + 4))
    std::memcpy(&zip[at + 24], &declared, sizeof declared);  // uncompressed size
  WriteFile(file, zip);
}

struct LimitCase {
  const char* name;
  std::function<void(ContentTest&)> arrange;
  const char* reason;
};

void PrintTo(const LimitCase& c, std::ostream* out) {
  *out << c.name;
}

class UnpackLimitTest : public ContentTest, public ::testing::WithParamInterface<LimitCase> {};

// Refused with 207 and a line naming the reason, before a byte of it is written.
TEST_P(UnpackLimitTest, RefusesTheArchiveBeforeWritingAnything) {
  GetParam().arrange(*this);
  LogCapture log;
  ExpectArchiveRefused(Start(), log, GetParam().reason);
  EXPECT_EQ(FilesBeneath(cache / "app"), kPageFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, UnpackLimitTest,
    ::testing::Values(
        // 2 KiB of archive that would be 8 MiB on disk, against a cap of 4 MiB.
        LimitCase{"AboveTheCap",
                  [](ContentTest& t) {
                    t.settings().Mutable()["unpackLimitMiB"] = 4;
                    std::vector<uint8_t> zeros(2 << 20, 0);
                    WriteZip(
                        t.packaged / "res.zip",
                        {{"a.bin", zeros}, {"b.bin", zeros}, {"c.bin", zeros}, {"d.bin", zeros}});
                  },
                  "above the unpacking cap of 4 MiB"},
        // About 1.2 TiB declared: more than this disk has free, whatever the cap.
        LimitCase{"AboveTheFreeSpace",
                  [](ContentTest& t) {
                    t.settings().Mutable()["unpackLimitMiB"] = 2147483647;
                    WriteDeclaringZip(t.packaged / "res.zip", 300, 0xFFFFFFF0u);
                  },
                  "must stay free, but only"}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kEntry = 256 * kKiB;
constexpr int kEntries = 40;  // 10 MiB in all

struct RetryCase {
  const char* name;
  int present;            // the first entries whose files are already in place
  uint64_t present_size;  // the size of each of those files
  uint64_t free;          // what the disk has free
  bool unpacks;
};

void PrintTo(const RetryCase& c, std::ostream* out) {
  *out << c.name;
}

class FullDiskRetryTest : public ContentTest, public ::testing::WithParamInterface<RetryCase> {};

// A retry after the disk filled up: the entries written before it stay, and the retry writes
// over them, so it needs room for the rest only (each entry lands beside the file it replaces,
// which frees its room after the rename). 1 MiB must stay free.
TEST_P(FullDiskRetryTest, NeedsRoomForWhatTheFilesInPlaceDoNotCover) {
  const RetryCase& c = GetParam();
  std::vector<BundleAsset> entries;
  for (int i = 0; i < kEntries; ++i)
    entries.push_back({"sounds/f" + std::to_string(i) + ".bin", std::vector<uint8_t>(kEntry, 1)});
  WriteZip(dir / "res.zip", entries);
  const fs::path target = dir / "app";
  for (int i = 0; i < c.present; ++i)
    WriteFile(target / entries[i].name, std::string(c.present_size, 'o'));

  ExtractLimits limits;
  limits.checkFreeSpace = true;
  limits.freeSpaceMargin = 1024 * kKiB;
  fs::path asked;
  limits.freeSpace = [&](const fs::path& where) -> std::optional<uint64_t> {
    asked = where;
    return c.free;
  };
  ExtractResult result = ExtractArchive(dir / "res.zip", target, limits);
  // Asked of the target's own file system: the target, or the nearest folder of it there is.
  EXPECT_EQ((target.string() + "/").rfind(asked.string() + "/", 0), 0u) << asked;
  EXPECT_EQ(result.ok, c.unpacks) << result.error;
  EXPECT_EQ(result.refusedBeforeWriting, !c.unpacks) << result.error;
  if (c.unpacks) {
    for (const auto& e : entries) EXPECT_EQ(fs::file_size(target / e.name), kEntry) << e.name;
  } else {
    EXPECT_NE(result.error.find("must stay free, but only"), std::string::npos) << result.error;
    for (int i = c.present; i < kEntries; ++i) EXPECT_FALSE(fs::exists(target / entries[i].name));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Disks, FullDiskRetryTest,
    ::testing::Values(
        RetryCase{"NothingInPlace", 0, 0, 4096 * kKiB, false},
        RetryCase{"AllButFourInPlace", 36, kEntry, 4096 * kKiB, true},
        RetryCase{"InPlaceButSmaller", 36, kKiB, 4096 * kKiB, false},
        // Each entry is whole beside its old file before that goes: room for one entry.
        RetryCase{"AllInPlaceRoomForOneEntry", kEntries, kEntry, kEntry + 1024 * kKiB, true},
        RetryCase{"AllInPlaceNotRoomForOneEntry", kEntries, kEntry, kEntry + 1023 * kKiB, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentTest, AnEntryYieldingMoreThanItDeclaredStopsTheUnpacking) {
  std::vector<uint8_t> zeros(1 << 20, 0);
  WriteZip(packaged / "res.zip", {{"big.bin", zeros}});
  std::string zip = ReadFile(packaged / "res.zip");
  const uint32_t declared = 1000;
  size_t at = zip.find(std::string("PK\1\2", 4));
  ASSERT_NE(at, std::string::npos);
  std::memcpy(&zip[at + 24], &declared, sizeof declared);
  WriteFile(packaged / "res.zip", zip);
  ExtractResult result = ExtractArchive(packaged / "res.zip", dir / "out");
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(fs::exists(dir / "out/big.bin"));
  EXPECT_TRUE(FilesBeneath(dir / "out").empty())
      << ::testing::PrintToString(FilesBeneath(dir / "out"));
}

TEST_F(ContentTest, LeftoversOfAnInterruptedRunAreRemovedAtTheNextStart) {
  ASSERT_EQ(Start().reported, kReported);
  const std::string own = std::to_string(::getpid());
  const std::string running = std::to_string(::getppid());  // whoever started this test
  const Names leftovers = {"app/.index.html.part-999999999-0",
                           "app/css/.game.css.part-999999998-Ab3xYz", "app/.logo.part-OLDxyz"};
  for (const auto& name : leftovers) WriteFile(cache / name, "half");
  WriteFile(data / ".res.zip.part-999999999-0", "half an archive");
  // Named after a running process that started long after the file was written: its number was
  // handed out again, the writer is gone.
  const fs::path reused = cache / ("app/.reused.part-" + running + "-0");
  WriteFile(reused, "half");
  fs::last_write_time(reused, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
  const Names in_flight = {"app/.mine.part-" + own + "-0", "app/.theirs.part-" + running + "-0"};
  for (const auto& name : in_flight) WriteFile(cache / name, "a process is writing it");
  WriteFile(cache / "app/.hidden", "a page's own hidden file");
  LogCapture log;
  StartOutcome out = Start({.bundles = 0});
  EXPECT_EQ(out.reported, kReported);
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(cache / name)) << name;
  EXPECT_FALSE(fs::exists(data / ".res.zip.part-999999999-0"));
  EXPECT_FALSE(fs::exists(reused));
  EXPECT_EQ(log.Count("removed a temporary file an interrupted run left"), 5);
  for (const auto& name : in_flight) EXPECT_TRUE(fs::exists(cache / name)) << name;
  EXPECT_TRUE(fs::exists(cache / "app/.hidden"));
}

TEST_F(ContentTest, WhileAnotherProcessHoldsTheContentRootNoneOfItsTemporariesIsTouched) {
  ASSERT_EQ(Start().reported, kReported);
  fs::create_directories(dir / "holder");
  ChildProcess holder(
      "/usr/bin/flock",
      {"--exclusive", "--no-fork", (cache / FolderLock::kFileName).string(), "sleep", "60"},
      dir / "holder");
  for (int i = 0; i < 4000 && FolderLock::OwnerOf(cache) != FolderLock::Owner::OtherProcess; ++i)
    ::usleep(5000);
  ASSERT_EQ(FolderLock::OwnerOf(cache), FolderLock::Owner::OtherProcess) << holder.Stderr();
  // Named after no running process, yet the folder's holder may be writing it.
  WriteFile(cache / "app/.index.html.part-999999999-0", "half");
  WriteFile(data / ".res.zip.part-999999999-0", "half an archive");
  LogCapture log;
  EXPECT_EQ(Start({.bundles = 0}).reported, kReported);
  EXPECT_TRUE(fs::exists(cache / "app/.index.html.part-999999999-0"));
  EXPECT_TRUE(log.Contains("another process holds " + cache.string())) << log.Lines().size();
  // The data folder is nobody's: its leftover goes.
  EXPECT_FALSE(fs::exists(data / ".res.zip.part-999999999-0"));
  holder.Signal(SIGKILL);
  holder.Wait();
}

TEST_F(ContentTest, UnpackingLeavesNoTemporaryFileBehind) {
  ASSERT_EQ(Start().reported, kReported);
  for (const auto& name : FilesBeneath(cache))
    EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
  for (const auto& name : FilesBeneath(data))
    EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
}

}  // namespace
}  // namespace tobble::testing
