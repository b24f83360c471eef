/*
 * Checks the ordinary life of stored preferences: typed reads with defaults, saving, reopening and
 * recovery from a damaged file. Values live in the object until Save writes them, so the tests
 * make a second Preferences on the same path to see what reached the disk. One test ends a forked
 * process without cleanup, and another starts from a file that is no database.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/preferences.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

TEST(PreferencesTest, ValuesTypesDefaultsAndDelete) {
  TempDir dir;
  Preferences prefs(dir / "preferences.db");
  EXPECT_EQ(prefs.GetInt("PlayCount", -5), -5);
  EXPECT_EQ(prefs.GetString("TobbleID", "none"), "none");
  prefs.SetInt("PlayCount", 3);
  // The explicit length 3 keeps the zero byte, so a value cut at the first zero would fail the
  // comparison below.
  prefs.SetString("TobbleID", std::string("a\0b", 3));
  EXPECT_TRUE(prefs.HasKey("PlayCount"));
  EXPECT_EQ(prefs.GetString("PlayCount", "x"), "x");  // wrong type gives the default
  EXPECT_EQ(prefs.GetString("TobbleID"), std::string("a\0b", 3));
  prefs.DeleteKey("PlayCount");
  EXPECT_FALSE(prefs.HasKey("PlayCount"));
  EXPECT_EQ(prefs.GetInt("PlayCount", 9), 9);
}

TEST(PreferencesTest, OnlySavedValuesSurviveReopening) {
  TempDir dir;
  {
    Preferences prefs(dir / "preferences.db");
    prefs.SetInt("Environment", 2);
    prefs.SetString("TobbleID", "stored");
    prefs.SetInt("Gone", 1);
    prefs.Save();
    // The deletion has to reach the file as well: "Gone" was already stored by the first save.
    prefs.DeleteKey("Gone");
    prefs.SetInt("Unsaved", 1);
    prefs.Save();
    prefs.SetInt("NeverSaved", 1);
  }
  Preferences again(dir / "preferences.db");
  EXPECT_EQ(again.GetInt("Environment"), 2);
  EXPECT_EQ(again.GetString("TobbleID"), "stored");
  EXPECT_FALSE(again.HasKey("Gone"));
  EXPECT_TRUE(again.HasKey("Unsaved"));
  EXPECT_FALSE(again.HasKey("NeverSaved"));
}

TEST(PreferencesTest, SavedValuesSurviveAKilledProcess) {
  TempDir dir;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Preferences prefs(dir / "preferences.db");
    prefs.SetString("TobbleID", "survivor");
    prefs.Save();
    // Set after the last save, so the parent must still read "survivor".
    prefs.SetString("TobbleID", "lost");
    _exit(0);  // no destructors: as good as a kill
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Preferences prefs(dir / "preferences.db");
  EXPECT_EQ(prefs.GetString("TobbleID"), "survivor");
}

TEST(PreferencesTest, CorruptFileIsMovedAsideWithOneLineAndPreferencesStartEmpty) {
  TempDir dir;
  // A SQLite file starts with a fixed header, which 4096 times 'x' does not match.
  WriteFile(dir / "preferences.db", std::string(4096, 'x'));
  LogCapture log;
  Preferences prefs(dir / "preferences.db");
  EXPECT_FALSE(prefs.HasKey("anything"));
  EXPECT_EQ(log.Errors().size(), 1u);
  bool aside = false;
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    aside |= e.path().filename().string().rfind("preferences.db.corrupt-", 0) == 0;
  EXPECT_TRUE(aside);
  prefs.SetInt("k", 1);
  prefs.Save();
  // The path is usable again after the move: a new file takes the save.
  EXPECT_EQ(Preferences(dir / "preferences.db").GetInt("k"), 1);
}

}  // namespace
}  // namespace tobble::testing
