// The hold a shell keeps on its folders, seen from the same process and from another one, and
// which temporary names count as left behind.
#include "base/files/folder_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/files/atomic_file.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;
using Owner = FolderLock::Owner;

bool WaitForOwner(const fs::path& folder, Owner owner) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (FolderLock::OwnerOf(folder) != owner) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(FolderLock, OneHolderAtATimeAndFreeOnceItGoes) {
  TempDir dir;
  EXPECT_EQ(FolderLock::OwnerOf(dir.path()), Owner::Nobody);
  std::string error;
  FolderLock first = FolderLock::TryTake(dir.path(), &error);
  ASSERT_TRUE(first.held()) << error;
  EXPECT_EQ(FolderLock::OwnerOf(dir.path()), Owner::ThisProcess);
  EXPECT_EQ(ReadFile(dir / FolderLock::kFileName), std::to_string(::getpid()) + "\n");

  FolderLock second = FolderLock::TryTake(dir.path(), &error);
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(second.busy());
  EXPECT_EQ(second.holder(), ::getpid());
  EXPECT_NE(error.find("in use by process " + std::to_string(::getpid())), std::string::npos)
      << error;

  // A move hands the hold over; only the end of the last holder frees the folder.
  FolderLock moved = std::move(first);
  EXPECT_TRUE(moved.held());
  EXPECT_EQ(FolderLock::OwnerOf(dir.path()), Owner::ThisProcess);
  moved = FolderLock();
  EXPECT_EQ(FolderLock::OwnerOf(dir.path()), Owner::Nobody);
  EXPECT_TRUE(FolderLock::TryTake(dir.path(), &error).held()) << error;
}

TEST(FolderLock, AnotherProcesssHoldIsSeenAndEndsWithIt) {
  TempDir dir;
  fs::create_directories(dir / "run");
  ChildProcess holder(
      "/usr/bin/flock",
      {"--exclusive", "--no-fork", (dir / FolderLock::kFileName).string(), "sleep", "60"},
      dir / "run");
  ASSERT_TRUE(WaitForOwner(dir.path(), Owner::OtherProcess)) << holder.Stderr();
  std::string error;
  FolderLock refused = FolderLock::TryTake(dir.path(), &error);
  EXPECT_FALSE(refused.held());
  EXPECT_TRUE(refused.busy());
  EXPECT_NE(error.find("in use by another process"), std::string::npos) << error;

  holder.Signal(SIGKILL);
  holder.Wait();
  EXPECT_TRUE(WaitForOwner(dir.path(), Owner::Nobody));
  EXPECT_TRUE(FolderLock::TryTake(dir.path(), &error).held()) << error;
}

TEST(FolderLock, AFolderThatIsNotThereHasNoOwnerAndCannotBeTaken) {
  TempDir dir;
  EXPECT_EQ(FolderLock::OwnerOf(dir / "missing"), Owner::Nobody);
  std::string error;
  FolderLock lock = FolderLock::TryTake(dir / "missing", &error);
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(lock.busy());
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

struct TemporaryName {
  std::string name;
  bool left_behind;
};

TEST(LeftoverTemporary, OnlyAProcessThatHasEndedLeavesItsFilesBehind) {
  const std::string self = std::to_string(::getpid());
  const std::string running = std::to_string(::getppid());  // whoever started this test
  for (const auto& [name, left_behind] : std::initializer_list<TemporaryName>{
           {".index.html.part-999999999-0", true},  // above any process id the system hands out
           {".index.html.part-OLDxyz", true},       // an older writer named no process
           {".index.html.part-" + self + "-3", false},
           {".index.html.part-" + running + "-3", false},
           {".index.html.part-" + running + "x-3", true},  // no process id at all
           {"index.html.part-999999999-0", false},         // not hidden: not a writer's
           {".hidden", false},
           {"index.html", false}})
    EXPECT_EQ(IsLeftoverTemporary(name), left_behind) << name;
}

// A writer's number handed out again (after a reboot, say): the process that has it now started
// after the file was last written, so it is not the writer.
TEST(LeftoverTemporary, ANumberHandedToALaterProcessIsNoWriter) {
  TempDir dir;
  const fs::path file = dir / (".index.html.part-" + std::to_string(::getppid()) + "-3");
  WriteFile(file, "half");
  EXPECT_FALSE(IsLeftoverTemporaryFile(file));
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
  EXPECT_TRUE(IsLeftoverTemporaryFile(file));

  const fs::path own = dir / (".index.html.part-" + std::to_string(::getpid()) + "-3");
  WriteFile(own, "half");
  fs::last_write_time(own, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
  EXPECT_FALSE(IsLeftoverTemporaryFile(own));
  EXPECT_TRUE(IsLeftoverTemporaryFile(dir / ".index.html.part-999999999-0"));
  EXPECT_FALSE(IsLeftoverTemporaryFile(dir / "index.html"));
}

}  // namespace
}  // namespace tobble::testing
