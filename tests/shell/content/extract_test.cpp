// Unpacking the web content archive, and the path rule that keeps entries inside their folder.
#include <gtest/gtest.h>

#include "content_fixture.h"
#include "shell/content/archive_extractor.h"
#include "shell/content/internal/safe_path.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// Each row pairs an entry name with the relative path it must become, or with nullptr when it must
// be refused. Empty and "." parts are dropped, so "./a//b/./c.txt" becomes "a/b/c.txt", and a name
// with nothing left after that, such as "./", is refused. Only a whole ".." part counts as
// climbing: "a..b/c.." passes, while "a/../b" is refused even though it would end up inside.
TEST(SafeRelativePathTest, KeepsNamesInsideAndRefusesTheRest) {
  struct Case {
    // A std::string, not a C string, so that the row built with an explicit length of 3 keeps its
    // embedded NUL.
    std::string name;
    const char* expected;  // nullptr: refused
  };
  for (const auto& c : std::vector<Case>{
           {"index.html", "index.html"},
           {"css/game.css", "css/game.css"},
           {"./a//b/./c.txt", "a/b/c.txt"},
           {"dir/", "dir"},
           {"a..b/c..", "a..b/c.."},
           {"...", "..."},
           {"", nullptr},
           {".", nullptr},
           {"./", nullptr},
           {"/etc/passwd", nullptr},
           {"..", nullptr},
           {"../x", nullptr},
           {"a/../b", nullptr},
           {"a/..", nullptr},
           {std::string("a\0b", 3), nullptr},
       }) {
    auto got = SafeRelativePath(c.name);
    if (c.expected) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->generic_string(), c.expected) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }
}

class ExtractTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Two levels below the temporary folder and not created beforehand, so an entry climbing by two
  // steps still lands inside `dir`, where a test can look for it.
  fs::path target = dir / "root/app";
};

TEST_F(ExtractTest, WritesEveryEntryReplacingFilesAndMakingFolders) {
  // The old text is longer than the new one, so a write that did not truncate would leave its tail
  // behind "new".
  WriteFile(target / "a.txt", "old and longer than the new one");
  WriteZip(dir / "x.zip", {{"a.txt", {'n', 'e', 'w'}},
                           {"empty/", {}},
                           {"deep/er/file.bin", std::vector<uint8_t>(70000, 7)},
                           {"zero.txt", {}}});
  ExtractResult r = ExtractArchive(dir / "x.zip", target);
  ASSERT_TRUE(r.ok) << r.error;
  // The folder entry "empty/" is not counted; the empty file zero.txt is.
  EXPECT_EQ(r.files, 3u);
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(ReadFile(target / "a.txt"), "new");
  EXPECT_TRUE(fs::is_directory(target / "empty"));
  EXPECT_EQ(ReadFile(target / "deep/er/file.bin"), std::string(70000, 7));
  EXPECT_EQ(fs::file_size(target / "zero.txt"), 0u);
}

TEST_F(ExtractTest, RefusesEscapingEntriesAndUnpacksTheRest) {
  WriteZip(dir / "slip.zip", {{"../../outside.txt", {'x'}},
                              {(dir / "abs.txt").string(), {'x'}},
                              {"in/../../../up.txt", {'x'}},
                              {"in/fine.txt", {'f'}}});
  ExtractResult r = ExtractArchive(dir / "slip.zip", target);
  // Refused entries do not fail the unpacking; they are only listed in `refused`.
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.refused.size(), 3u);
  EXPECT_EQ(r.files, 1u);
  EXPECT_EQ(ReadFile(target / "in/fine.txt"), "f");
  EXPECT_FALSE(fs::exists(dir / "outside.txt"));
  EXPECT_FALSE(fs::exists(dir / "abs.txt"));
  // From root/app, "in/../../../up.txt" resolves to `dir`/up.txt; the next check covers a climb
  // that stops one level short.
  EXPECT_FALSE(fs::exists(dir / "up.txt"));
  EXPECT_FALSE(fs::exists(dir / "root/up.txt"));
}

TEST_F(ExtractTest, ReportsArchivesThatCannotBeReadOrWritten) {
  WriteFile(dir / "garbage.zip", "no zip here");
  ExtractResult garbage = ExtractArchive(dir / "garbage.zip", target);
  EXPECT_FALSE(garbage.ok);
  EXPECT_NE(garbage.error.find("cannot open"), std::string::npos) << garbage.error;

  ExtractResult missing = ExtractArchive(dir / "missing.zip", target);
  EXPECT_FALSE(missing.ok);

  // A name longer than the file system takes: the write fails, for root too.
  const std::string long_name(300, 'n');
  // The archive itself is readable here, so the failure comes from creating the file and has to be
  // reported as a write error.
  WriteZip(dir / "blocked.zip", {{long_name, {'x'}}});
  ExtractResult blocked = ExtractArchive(dir / "blocked.zip", target);
  EXPECT_FALSE(blocked.ok);
  EXPECT_NE(blocked.error.find("cannot write"), std::string::npos) << blocked.error;
}

TEST_F(ExtractTest, AFolderWhereAFileGoesIsReplacedByIt) {
  // Makes taken.txt a folder with a file in it, in the way of the entry of that name.
  WriteFile(target / "taken.txt/inner.txt", "an older version's");
  WriteZip(dir / "x.zip", {{"taken.txt", {'x'}}});
  ExtractResult r = ExtractArchive(dir / "x.zip", target);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.replacedFolders, std::vector<fs::path>{target / "taken.txt"});
  EXPECT_EQ(ReadFile(target / "taken.txt"), "x");
}

// The workers leave what unpacking the entries one by one in the archive's order would: of two
// entries with one name the later wins, a later folder replaces an earlier file and a later
// file an earlier folder with what was in it. Same with one worker and with many.
TEST_F(ExtractTest, ManyWorkersLeaveWhatTheArchiveOrderGives) {
  // "same.txt" and "./same.txt" differ as names but clean to one path, so the order has to be
  // settled on the cleaned path.
  std::vector<BundleAsset> entries = {{"same.txt", {'1'}},        {"turns/", {}},
                                      {"turns/inner.txt", {'i'}}, {"turns", {'f'}},
                                      {"was_file", {'w'}},        {"was_file/now.txt", {'n'}},
                                      {"./same.txt", {'2'}}};
  for (int i = 0; i < 300; ++i)
    entries.push_back({"many/d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt",
                       std::vector<uint8_t>(size_t(1000 + i * 37), uint8_t(i))});
  WriteZip(dir / "order.zip", entries);
  for (int workers : {1, 4, 16}) {
    SCOPED_TRACE(workers);
    // A fresh folder for each worker count, so files from an earlier round cannot hide a missing
    // one.
    const fs::path into = dir / ("w" + std::to_string(workers));
    ExtractResult r = ExtractArchive(dir / "order.zip", into, {}, {.workers = workers});
    ASSERT_TRUE(r.ok) << r.error;
    // 300 numbered files plus same.txt, turns and was_file/now.txt. Entries that a later one
    // replaces are not counted, though the archive holds 306 file entries.
    EXPECT_EQ(r.files, 303u);
    EXPECT_EQ(ReadFile(into / "same.txt"), "2");
    EXPECT_EQ(ReadFile(into / "turns"), "f");
    EXPECT_EQ(ReadFile(into / "was_file/now.txt"), "n");
    // Steps of 7 share no factor with the 9 folders, so the sample reaches each of them.
    for (int i = 0; i < 300; i += 7)
      EXPECT_EQ(
          ReadFile(into / ("many/d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt")),
          std::string(size_t(1000 + i * 37), char(i)));
  }
}

// A damaged entry stops the workers; the error names the first damaged one in the archive.
TEST_F(ExtractTest, ADamagedEntryStopsEveryWorker) {
  std::vector<BundleAsset> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back(
        {"e" + std::to_string(i) + ".png", std::vector<uint8_t>(50000, uint8_t('A' + i % 26))});
  WriteZip(dir / "bad.zip", entries);
  // The search below needs the entry's bytes to appear uncompressed in the archive. Entry 31 is
  // filled with 'F' as well (31 % 26 = 5), but find returns the first run, which belongs to entry
  // 5.
  std::string zip = ReadFile(dir / "bad.zip");
  // The stored data of entry 5 no longer matches its checksum.
  zip[zip.find(std::string(50000, 'F')) + 1000] = 'b';
  WriteFile(dir / "bad.zip", zip);
  ExtractResult r = ExtractArchive(dir / "bad.zip", target, {}, {.workers = 4});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("cannot read e5.png"), std::string::npos) << r.error;
  // Only the damaged entry's file is checked, since other workers may have finished theirs before
  // the stop.
  EXPECT_FALSE(fs::exists(target / "e5.png"));
}

}  // namespace
}  // namespace tobble::testing
