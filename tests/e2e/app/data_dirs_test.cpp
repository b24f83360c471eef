// Where the shell finds its read-only folders: an install under any prefix, an unpacked
// package, a build tree, the environment's override, the configured install folder; and the
// check that keeps its content root and data folder apart.
#include "data_dirs.h"

#include <gtest/gtest.h>

#include "base/config_error.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// One lookup: where the executable is said to lie, what the environment names, and the folder that
// must be picked.
struct Case {
  std::string name;
  std::string exe;          // relative to the temporary folder
  std::string env;          // TOBBLE_DATA_DIR, relative; "" unset
  std::string expected;     // share/tobble-like folder or build folder, relative
  bool build_tree = false;  // expected is a build tree (packaged/config/icons directly in it)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failing parameter is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class FindDataDirsTest : public ::testing::TestWithParam<Case> {
 protected:
  FindDataDirsTest() {
    // Only folders are made. The executables named in the cases, the icons folders and the
    // configured install folder don't exist, so the lookup has to work from paths and the folders
    // listed here.
    for (const char* dir :
         {"prefix/bin", "prefix/share/tobble/config", "prefix/share/tobble/packaged", "build/app",
          "build/config", "build/packaged", "build/tests/app", "elsewhere/bin", "custom/config",
          "unpacked/usr/bin", "unpacked/usr/share/tobble/config", "prefix/libexec/tobble",
          "unpacked/usr/libexec/tobble"})
      fs::create_directories(dir_ / dir);
  }
  TempDir dir_;
};

TEST_P(FindDataDirsTest, PicksTheFirstPlaceThatApplies) {
  const Case& c = GetParam();
  const DataDirPlaces places{dir_ / "build", dir_ / "configured/share/tobble"};
  // An empty override is passed on as it is: joined to the temporary folder it would become a real
  // path and count as set.
  const DataDirs dirs =
      FindDataDirs(dir_ / c.exe, places, c.env.empty() ? "" : (dir_ / c.env).string());
  // Both sides are resolved the same way, so links or dots in a path don't matter, and
  // weakly_canonical accepts a tail that doesn't exist, such as the icons folder.
  const fs::path base = fs::weakly_canonical(dir_ / c.expected);
  EXPECT_EQ(fs::weakly_canonical(dirs.packaged), base / "packaged");
  EXPECT_EQ(fs::weakly_canonical(dirs.config), base / "config");
  // In an install the icons lie beside the tobble folder: prefix/share/tobble gives
  // prefix/share/icons. In a build tree they lie in it: build/icons.
  EXPECT_EQ(fs::weakly_canonical(dirs.icons),
            c.build_tree ? base / "icons" : base.parent_path() / "icons");
}

// EnvironmentWins uses an executable whose prefix would match by itself, so it proves the order.
// BuildTreeTestCopy lies one level deeper than build/app. CopiedElsewhere has no share folder near
// it and falls through to the configured folder, although that isn't on disk.
INSTANTIATE_TEST_SUITE_P(
    Places, FindDataDirsTest,
    ::testing::Values(
        Case{"InstalledUnderAPrefix", "prefix/bin/tobble", "", "prefix/share/tobble"},
        Case{"UnpackedPackage", "unpacked/usr/bin/tobble", "", "unpacked/usr/share/tobble"},
        Case{"InstalledShellUnderLibexec", "prefix/libexec/tobble/tobble-shell", "",
             "prefix/share/tobble"},
        Case{"UnpackedShellUnderLibexec", "unpacked/usr/libexec/tobble/tobble-shell", "",
             "unpacked/usr/share/tobble"},
        Case{"BuildTree", "build/app/tobble", "", "build", true},
        Case{"BuildTreeTestCopy", "build/tests/app/tobble_probe", "", "build", true},
        Case{"EnvironmentWins", "prefix/bin/tobble", "custom", "custom"},
        Case{"CopiedElsewhere", "elsewhere/bin/tobble", "", "configured/share/tobble"}),
    [](const auto& info) { return info.param.name; });

struct FoldersCase {
  std::string name;
  std::string cache, data;  // relative to the temporary folder
  std::string refusal;      // what the line says; "" when the pair is accepted
};

void PrintTo(const FoldersCase& c, std::ostream* out) {
  *out << c.name;
}

class FoldersApartTest : public ::testing::TestWithParam<FoldersCase> {
 protected:
  FoldersApartTest() {
    fs::create_directories(dir_ / "home/data/inner");
    fs::create_directories(dir_ / "home/cache");
    // Gives home/data a second name, which a comparison of the spelt paths alone would take for
    // another folder.
    fs::create_directory_symlink(dir_ / "home/data", dir_ / "home/link-to-data");
  }
  TempDir dir_;
};

TEST_P(FoldersApartTest, RefusesOneFolderOrOneInsideTheOther) {
  const FoldersCase& c = GetParam();
  // The paths are left as the case spells them, dots and links included, because the message is
  // searched for that same spelling below.
  const fs::path cache = dir_ / c.cache, data = dir_ / c.data;
  if (c.refusal.empty()) {
    EXPECT_NO_THROW(CheckFoldersApart(cache, data));
    return;
  }
  // Caught by hand, not with EXPECT_THROW, because the text of the error is checked too. An
  // exception of another type isn't caught here and fails the test.
  try {
    CheckFoldersApart(cache, data);
    ADD_FAILURE() << "accepted";
  } catch (const ConfigError& e) {
    const std::string line = e.what();
    // The shell reports a refusal as a single line, so the message must not hold a line break.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_NE(line.find(c.refusal), std::string::npos) << line;
    EXPECT_NE(line.find("(--cache) " + cache.string()), std::string::npos) << line;
    EXPECT_NE(line.find("(--data) " + data.string()), std::string::npos) << line;
  }
}

// SiblingsWithACommonPrefix guards against comparing text: "home/data" begins "home/data2" but
// doesn't contain it as a folder. The cases with "new" in the path name folders that don't exist
// yet, so the check must give its answer before anything is created.
INSTANTIATE_TEST_SUITE_P(
    Pairs, FoldersApartTest,
    ::testing::Values(
        FoldersCase{"Same", "home/data", "home/data", "are the same folder"},
        FoldersCase{"SameSpeltOtherwise", "home/./data/", "home/cache/../data",
                    "are the same folder"},
        FoldersCase{"SameThroughALink", "home/link-to-data", "home/data", "are the same folder"},
        FoldersCase{"CacheInsideData", "home/data/inner", "home/data",
                    "the content root lies inside the data folder"},
        FoldersCase{"CacheInsideDataNotYetMade", "home/data/new/cache", "home/data",
                    "the content root lies inside the data folder"},
        FoldersCase{"DataInsideCache", "home/data", "home/data/inner",
                    "the data folder lies inside the content root"},
        FoldersCase{"DataInsideCacheThroughALink", "home/link-to-data", "home/data/inner",
                    "the data folder lies inside the content root"},
        FoldersCase{"Siblings", "home/cache", "home/data", ""},
        FoldersCase{"SiblingsWithACommonPrefix", "home/data", "home/data2", ""},
        FoldersCase{"NeitherMadeYet", "home/new/cache", "home/new/data", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tobble::testing
