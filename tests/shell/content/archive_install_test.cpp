// The archive's installation beside the frame loop, the installer's writes beneath the content
// root, and the packaged-content stamp that reads only files that changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

#include "installation_fixture.h"
#include "platform/bundles/zip_handle.h"
#include "shell/content/internal/packaged_stamp.h"

namespace tobble::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Text as a page's scripts are: words in a random order, which deflates but takes inflating.
std::vector<uint8_t> Text(std::mt19937& rng, size_t size) {
  static const char* kWords[] = {"function", "return", "bubble", "score", "=>", "{", "}", ";"};
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    for (const char* c = kWords[rng() % std::size(kWords)]; *c && bytes.size() < size; ++c)
      bytes.push_back(static_cast<uint8_t>(*c));
    bytes.push_back(' ');
  }
  bytes.resize(size);
  return bytes;
}

// An archive of `count` deflated entries with the same bytes, compressed once: libzip copies
// the compressed data of the first into the others.
void WriteCopies(const fs::path& file, const std::string& stem, const std::string& ext,
                 const std::vector<uint8_t>& bytes, size_t count) {
  const fs::path one = file.string() + ".one";
  WriteZip(one, {{stem + "0" + ext, bytes}});
  int code = 0;
  ZipPtr source(zip_open(one.c_str(), ZIP_RDONLY, &code));
  ZipPtr out(zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  ASSERT_TRUE(source && out);
  for (size_t i = 0; i < count; ++i) {
    zip_source_t* raw = zip_source_zip(out.get(), source.get(), 0, ZIP_FL_COMPRESSED, 0, -1);
    ASSERT_NE(raw, nullptr);
    const std::string name = stem + std::to_string(i) + ext;
    ASSERT_GE(zip_file_add(out.get(), name.c_str(), raw, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(out.release()), 0);
  fs::remove(one);
}

size_t FilesIn(const fs::path& folder) {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().front() != '.') ++n;
  return n;
}

// Per frame: when it ended, how many entries were in place, and whether the mark was there.
struct FrameSeen {
  Clock::time_point at;
  size_t entries;
  bool marked;
};

TEST_F(InstallationTest, TheArchiveUnpacksOnWorkersWhileTheFramesGoOn) {
  constexpr size_t kEntries = 48;
  std::mt19937 rng(7);
  WriteCopies(packaged / "res.zip", "big/part", ".js", Text(rng, 1 << 20), kEntries);

  std::vector<FrameSeen> frames;
  // No audio stage: the archive's frames are then the installation's own, not the bundles'
  // (which take long under the sanitizers, and would hide the unpacking between two frames).
  StartOutcome out = Start(
      {.bundles = 0, .after_tick = [&](Engine&, AssetBundleManager&) {
         frames.push_back({Clock::now(), FilesIn(cache / "app/big"), fs::exists(data / "res.zip")});
       }});
  ASSERT_TRUE(out.ended);
  ASSERT_EQ(out.reported, kReported);
  EXPECT_EQ(FilesIn(cache / "app/big"), kEntries);
  EXPECT_EQ(ReadFile(cache / "app/big/part47.js").size(), size_t(1) << 20);

  // Frames ticked while the entries arrived: some saw part of them, not none then all at once.
  const auto partial = std::count_if(frames.begin(), frames.end(), [](const FrameSeen& f) {
    return f.entries > 0 && f.entries < kEntries;
  });
  EXPECT_GE(partial, 1) << "the unpacking ran inside one frame";
  // The mark comes last: no frame saw it before every entry was in place.
  for (const auto& f : frames) {
    if (f.marked) {
      EXPECT_EQ(f.entries, kEntries);
    }
  }
  double longest = 0;
  for (size_t i = 1; i < frames.size(); ++i)
    longest = std::max(
        longest,
        std::chrono::duration<double, std::milli>(frames[i].at - frames[i - 1].at).count());
  RecordProperty("frames", static_cast<int>(frames.size()));
  RecordProperty("partial_frames", static_cast<int>(partial));
  RecordProperty("longest_frame_ms", static_cast<int>(longest));
}

// Links planted in the content root (a folder link where the archive puts a folder, a file link
// where a packaged page goes, a folder link a listed resource runs through) are never followed:
// what they name is left as it was, and the installation writes real files in their place.
TEST_F(InstallationTest, LinksInTheContentRootAreNeverFollowed) {
  const fs::path outside = dir / "outside";
  WriteFile(outside / "precious.txt", "precious");
  WriteFile(outside / "data.json", "keep");
  fs::create_directories(cache / "app");
  fs::create_directory_symlink(outside, cache / "app/css");
  fs::create_symlink(outside / "precious.txt", cache / "app/index.html");
  fs::create_directory_symlink(outside, cache / "app/linked");
  fs::create_directory_symlink(outside, cache / "ab");

  LogCapture log;
  StartOutcome out = Start({.resources = {"linked/data.json", "css/game.css"}});
  ASSERT_EQ(out.reported, kReported);
  EXPECT_EQ(out.dialog, 0);

  EXPECT_EQ(ReadFile(outside / "precious.txt"), "precious");
  EXPECT_EQ(ReadFile(outside / "data.json"), "keep");
  EXPECT_EQ(FilesBeneath(outside), (Names{"data.json", "precious.txt"}));

  EXPECT_FALSE(fs::is_symlink(cache / "app/css"));
  EXPECT_TRUE(fs::is_directory(cache / "app/css"));
  EXPECT_EQ(fs::file_size(cache / "app/css/game.css"), 0u);  // a listed resource: emptied
  EXPECT_FALSE(fs::is_symlink(cache / "app/index.html"));
  EXPECT_EQ(ReadFile(cache / "app/index.html"), "<html>packaged page</html>");
  EXPECT_FALSE(fs::is_symlink(cache / "ab"));
  EXPECT_TRUE(fs::is_regular_file(cache / "ab/Android/Android/Android"));
  EXPECT_EQ(log.Count("removed a file standing where a directory goes"), 2);
}

class PackagedStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(packaged / "a.txt", "first");
    WriteFile(packaged / "b.bin", std::string(300000, 'b'));
  }
  PackagedStamp Stamp() { return PackagedContentStamp(packaged, kFiles, record); }
  static void SetModified(const fs::path& file, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  static timespec Modified(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mtim;
  }

  static constexpr std::array<const char*, 3> kFiles = {"a.txt", "b.bin", "missing.txt"};
  TempDir dir;
  fs::path packaged = dir / "packaged";
  fs::path record = dir / "data" / kPackagedHashesFile;
};

TEST_F(PackagedStampTest, OnlyFilesWhoseSizeTimeOrInodeChangedAreReadAgain) {
  fs::create_directories(record.parent_path());
  const PackagedStamp first = Stamp();
  EXPECT_EQ(first.hashed, 2);
  // Without a record every file is read, and the stamp is the same.
  EXPECT_EQ(PackagedContentStamp(packaged, kFiles).stamp, first.stamp);

  const PackagedStamp later = Stamp();
  EXPECT_EQ(later.hashed, 0);
  EXPECT_EQ(later.stamp, first.stamp);

  // Rewritten in place with its size and time kept: the stamp check takes it as unchanged.
  const timespec kept = Modified(packaged / "b.bin");
  {
    std::fstream f(packaged / "b.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1000);
    f.put('X');
  }
  SetModified(packaged / "b.bin", kept);
  const PackagedStamp same = Stamp();
  EXPECT_EQ(same.hashed, 0);
  EXPECT_EQ(same.stamp, first.stamp);

  // Touched: read again, and now its new bytes count.
  SetModified(packaged / "b.bin", {kept.tv_sec + 10, kept.tv_nsec});
  const PackagedStamp touched = Stamp();
  EXPECT_EQ(touched.hashed, 1);
  EXPECT_NE(touched.stamp, first.stamp);

  // Replaced by another file of the same size and time (a new inode): read again.
  WriteFile(packaged / "a.new", "FIRST");
  SetModified(packaged / "a.new", Modified(packaged / "a.txt"));
  fs::rename(packaged / "a.new", packaged / "a.txt");
  const PackagedStamp replaced = Stamp();
  EXPECT_EQ(replaced.hashed, 1);
  EXPECT_NE(replaced.stamp, touched.stamp);

  // A file that appears changes it too.
  WriteFile(packaged / "missing.txt", "now here");
  const PackagedStamp appeared = Stamp();
  EXPECT_EQ(appeared.hashed, 1);
  EXPECT_NE(appeared.stamp, replaced.stamp);
}

}  // namespace
}  // namespace tobble::testing
