/*
 * Checks that a file is replaced as a whole or not at all. Ordinary writes run in this process;
 * interrupted ones run in a separate probe program with a limit on how much it may write, because
 * one of them ends with the process being killed. The tests then look at the directory to see what
 * was left behind.
 */
#include "base/files/atomic_file.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/test_support.h"

// POSIX leaves this declaration to the program; it passes the test's environment on to the probe.
extern char** environ;

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// Returns the raw wait status, to be read with the WIF macros, or -1 if the probe could not be
// started.
int RunProbe(const fs::path& target, std::size_t size, std::size_t limit, const char* mode) {
  std::vector<std::string> args = {WRITE_PROBE, target.string(), std::to_string(size),
                                   std::to_string(limit), mode};
  // Holds pointers into args, which is complete by now and must stay unchanged until the spawn.
  // The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, WRITE_PROBE, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

// The text form of the engine's writer: an empty string on success, else the reason.
std::string Write(const fs::path& target, std::string_view text) {
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return WriteFileAtomically(target, bytes).error();
}

TEST(AtomicFileTest, WritesWholeFileCreatingDirectoriesAndReplacingTheOld) {
  TempDir dir;
  fs::path target = dir / "a/b/c.js";
  ASSERT_EQ(Write(target, "first"), "");
  ASSERT_EQ(Write(target, "second"), "");
  EXPECT_EQ(ReadFile(target), "second");
  EXPECT_EQ(Names(dir / "a/b"), std::vector<std::string>{"c.js"});  // no temporary left
  // The permissions are checked because a file made through a temporary one can easily end up
  // readable by its owner alone.
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AtomicFileTest, RefusesNamesThatCannotHoldAFile) {
  TempDir dir;
  WriteFile(dir / "plain", "x");
  // A trailing slash leaves no file name, and below "plain" is a file where a directory would be
  // needed. Both must give a reason and leave "plain" as it was.
  EXPECT_NE(Write(dir / "dir/", "x"), "");
  EXPECT_NE(Write(dir / "plain/child", "x"), "");
  EXPECT_EQ(ReadFile(dir / "plain"), "x");
}

// A write cut short, by a kill or by a full disk, leaves the earlier file (or none), never a part.
TEST(AtomicFileTest, CutWriteLeavesNoPartialFile) {
  // The limit is 65536 of 1048576 bytes, so the write breaks off after a sixteenth of the file.
  constexpr std::size_t kSize = 1 << 20, kLimit = 64 * 1024;
  for (const char* mode : {"kill", "full"}) {
    for (bool had_old : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (had_old ? ", with an old file" : ", no old file"));
      TempDir dir;
      fs::path target = dir / "res/level.json";
      if (had_old) WriteFile(target, "old level");
      int status = RunProbe(target, kSize, kLimit, mode);
      if (std::string(mode) == "kill") {
        ASSERT_TRUE(WIFSIGNALED(status));
        // The signal a process gets for writing past its file size limit, which shows that it died
        // in the middle of the write.
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
      } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
        // The failed write cleaned up after itself.
        auto names = Names(dir / "res");
        // Just the old file, if there was one. This is not asked in the kill case, where the dead
        // process had no chance to remove its temporary file.
        EXPECT_EQ(names.size(), had_old ? 1u : 0u);
      }
      if (had_old)
        EXPECT_EQ(ReadFile(target), "old level");
      else
        EXPECT_FALSE(fs::exists(target));
    }
  }
}

}  // namespace
}  // namespace tobble::testing
