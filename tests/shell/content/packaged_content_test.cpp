// What the installation does with the packaged files beyond copying them: a missing one, a
// file standing where a folder goes, and a changed app package installed again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "content_fixture.h"
#include "shell/content/asset_bundle_manager.h"
#include "support/devserver_fixture.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

const std::vector<GameState> kReported = {GameState::RoadAssetBundle};

struct MissingCase {
  const char* name;
  const char* file;
  bool served;  // the content server has it
  int dialog;
  Names voice;
};

void PrintTo(const MissingCase& c, std::ostream* out) {
  *out << c.name;
}

class MissingPackagedTest : public ContentTest,
                            public ::testing::WithParamInterface<MissingCase> {};

// A packaged file that is missing: one line naming it, nothing written for it, and the
// installation goes on; the local server fetches it from the content server once it is asked
// for, and a bundle that server cannot give either meets the audio stage's own code.
TEST_P(MissingPackagedTest, IsLoggedAndLeftToTheContentServer) {
  const MissingCase& c = GetParam();
  const fs::path served = dir / "served";
  WriteFile(served / c.file, ReadFile(packaged / c.file));
  fs::remove(packaged / c.file);
  std::optional<DevServerProcess> dev;
  if (c.served) {
    dev.emplace(DevServerProcess::Options{.content = served});
    content_server = dev->url() + "/";
  }
  LogCapture log;
  StartOutcome out = Start();
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.dialog, c.dialog);
  EXPECT_EQ(log.Count(std::string("left to the content server: ") + c.file), 1);
  EXPECT_EQ(out.voice, c.voice);
  EXPECT_EQ(out.bgm, (Names{"play", "title"}));
  EXPECT_TRUE(fs::exists(data / "res.zip"));
  EXPECT_EQ(ReadFile(cache / "app/css/game.css"), "body{}");
  // Only what the content server gave is there, as it gave it.
  if (c.served && !c.voice.empty())
    EXPECT_EQ(ReadFile(cache / c.file), ReadFile(served / c.file));
  else
    EXPECT_FALSE(fs::exists(cache / c.file));
}

INSTANTIATE_TEST_SUITE_P(
    Files, MissingPackagedTest,
    ::testing::Values(
        MissingCase{"Page", "app/game.min.js", false, 0, Names{"cheer_en"}},
        MissingCase{"VoiceServed", "ab/Android/Android/audio/voice", true, 0, Names{"cheer_en"}},
        MissingCase{"VoiceNowhere", "ab/Android/Android/audio/voice", false, 202, Names{}}),
    [](const auto& info) { return std::string(info.param.name); });

struct StrayCase {
  const char* name;
  const char* stray;  // a file where the installation needs a directory, beneath the cache
  bool symlink;       // a symbolic link to a folder outside instead
};

void PrintTo(const StrayCase& c, std::ostream* out) {
  *out << c.name;
}

class StrayFileTest : public ContentTest, public ::testing::WithParamInterface<StrayCase> {};

// The content root is the installer's: the file goes with one line, the installation goes on.
TEST_P(StrayFileTest, IsRemovedWithOneLineAndTheInstallationGoesOn) {
  const StrayCase& c = GetParam();
  const fs::path stray = cache / c.stray;
  const fs::path outside = dir / "outside";
  WriteFile(outside / "index.html", "not ours");
  fs::create_directories(stray.parent_path());
  if (c.symlink)
    fs::create_directory_symlink(outside, stray);
  else
    WriteFile(stray, "stored by a request for /" + std::string(c.stray));
  LogCapture log;
  StartOutcome out = Start();
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.dialog, 0);
  EXPECT_EQ(log.Count("removed a file standing where a directory goes: " + stray.string()), 1);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(stray)));
  for (const char* file : AssetBundleManager::kPackagedFiles)
    EXPECT_EQ(ReadFile(cache / file), ReadFile(packaged / file)) << file;
  EXPECT_EQ(ReadFile(cache / "app/css/game.css"), "body{}");
  EXPECT_EQ(ReadFile(outside / "index.html"), "not ours");
  EXPECT_EQ(out.se, (Names{"bonus", "pop", "tap"}));
}

INSTANTIATE_TEST_SUITE_P(Paths, StrayFileTest,
                         ::testing::Values(StrayCase{"App", "app", false},
                                           StrayCase{"BundleFolder", "ab/Android", false},
                                           StrayCase{"ArchiveFolder", "app/css", false},
                                           StrayCase{"AppLink", "app", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FolderCase {
  const char* name;
  const char* folder;  // beneath the content root, where the update puts a file
  bool from_archive;   // the archive brings the file; otherwise the packaged files do
};

void PrintTo(const FolderCase& c, std::ostream* out) {
  *out << c.name;
}

class FolderWhereFileGoesTest : public ContentTest,
                                public ::testing::WithParamInterface<FolderCase> {};

// An update turns a folder into a file: the folder goes with one line (a link in it is not
// followed), and the update installs.
TEST_P(FolderWhereFileGoesTest, IsRemovedWithOneLineAndTheUpdateInstalls) {
  const FolderCase& c = GetParam();
  WriteZip(packaged / "res.zip", {{"lang/en.json", {'{', '}'}}, {"css/game.css", {'o', 'k'}}});
  ASSERT_EQ(Start().reported, kReported);
  const fs::path folder = cache / c.folder;
  const fs::path outside = dir / "outside";
  WriteFile(outside / "kept.txt", "not ours");
  fs::remove_all(folder);
  WriteFile(folder / "deeper/file.txt", "an older version's");
  fs::create_directory_symlink(outside, folder / "link");

  std::string expected;
  if (c.from_archive) {
    WriteZip(packaged / "res.zip", {{"lang", {'l', 'a', 'n', 'g'}}, {"css/game.css", {'o', 'k'}}});
    expected = "lang";
  } else {
    WriteFile(packaged / "app/index.html", "<html>updated page</html>");
    expected = ReadFile(packaged / c.folder);
  }
  LogCapture log;
  StartOutcome out = Start();
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.dialog, 0);
  EXPECT_EQ(log.Count("removed a folder standing where a file goes: " + folder.string()), 1);
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folder)));
  EXPECT_EQ(ReadFile(folder), expected);
  EXPECT_EQ(ReadFile(outside / "kept.txt"), "not ours");
  EXPECT_EQ(out.se, (Names{"bonus", "pop", "tap"}));
}

INSTANTIATE_TEST_SUITE_P(Updates, FolderWhereFileGoesTest,
                         ::testing::Values(FolderCase{"ArchiveEntry", "app/lang", true},
                                           FolderCase{"PackagedPage", "app/game.min.js", false},
                                           FolderCase{"PackagedBundle",
                                                      "ab/Android/Android/audio/se", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The inode and modification time of each file: what a copy would change.
std::map<std::string, std::pair<ino_t, int64_t>> Identities(const fs::path& root) {
  std::map<std::string, std::pair<ino_t, int64_t>> ids;
  for (const auto& name : ContentTest::FilesBeneath(root)) {
    struct stat st {};
    ::stat((root / name).c_str(), &st);
    ids[name] = {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return ids;
}

class RefreshTest : public ContentTest {};

TEST_F(RefreshTest, ChangedPackagedContentIsInstalledAgainAndAnUnchangedStartCopiesNothing) {
  ASSERT_EQ(Start().reported, kReported);
  const auto first = Identities(cache / "app");
  LogCapture log;
  StartOutcome same = Start({.bundles = 0});
  EXPECT_EQ(same.reported, kReported);
  EXPECT_EQ(same.ticks, 9);
  EXPECT_EQ(Identities(cache / "app"), first);
  EXPECT_FALSE(log.Contains("installing it again"));

  // An app update: another page and another archive.
  WriteFile(packaged / "app/index.html", "<html>updated page</html>");
  WriteZip(packaged / "res.zip", {{"css/game.css", {'n', 'e', 'w'}}});
  StartOutcome updated = Start();
  EXPECT_EQ(updated.reported, kReported);
  EXPECT_EQ(updated.dialog, 0);
  EXPECT_EQ(log.Count("installing it again"), 1);
  EXPECT_EQ(ReadFile(cache / "app/index.html"), "<html>updated page</html>");
  EXPECT_EQ(ReadFile(cache / "app/css/game.css"), "new");
  EXPECT_EQ(ReadFile(data / "res.zip"), ReadFile(packaged / "res.zip"));
  for (const char* file : AssetBundleManager::kPackagedFiles)
    EXPECT_EQ(ReadFile(cache / file), ReadFile(packaged / file)) << file;

  // And once installed, the next start copies nothing again.
  const auto second = Identities(cache);
  StartOutcome after = Start();
  EXPECT_EQ(after.reported, kReported);
  EXPECT_EQ(Identities(cache), second);
  EXPECT_EQ(log.Count("installing it again"), 1);
}

TEST_F(RefreshTest, ResourcesAreStillEmptiedAfterARefresh) {
  ASSERT_EQ(Start().reported, kReported);
  WriteZip(packaged / "res.zip", {{"css/game.css", {'n', 'e', 'w'}}});
  StartOutcome out = Start({.resources = {"css/game.css"}});
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(fs::file_size(cache / "app/css/game.css"), 0u);
}

}  // namespace
}  // namespace tobble::testing
