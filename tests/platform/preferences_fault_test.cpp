// Preferences against a disk that refuses: a file locked by another process, a read-only file or
// folder, a full file system, a row that cannot be read.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>

#include "platform/preferences.h"
#include "support/sqlite_lock.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a change of the system time cannot upset the waits
// measured with it.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A failed ASSERT leaves only this helper, and the calling test runs on. prefs is destroyed on
// return, so the caller starts with no Preferences object from here still open.
void SaveOne(const fs::path& file, const std::string& key, const std::string& value) {
  Preferences prefs(file);
  prefs.SetString(key, value);
  ASSERT_TRUE(prefs.Save());
}

// Directory order is unspecified, hence the sort. Comparing the whole list with a single name also
// shows that no second file was left beside the database.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PreferencesLock, AFileLockedForAMomentIsWaitedFor) {
  TempDir dir;
  SaveOne(dir / "preferences.db", "TobbleID", "kept");
  SqliteLockHolder lock(dir / "preferences.db", 1.0);
  ASSERT_TRUE(lock.held());
  LogCapture log;
  const auto start = Clock::now();
  Preferences prefs(dir / "preferences.db");
  // The clock starts after the lock is taken, so part of the 1.0 hold has already passed by then;
  // the bound of 0.8 leaves room for that.
  EXPECT_GE(SecondsSince(start), 0.8);
  EXPECT_EQ(prefs.GetString("TobbleID"), "kept");
  EXPECT_TRUE(log.Errors().empty()) << ::testing::PrintToString(log.Errors());
}

TEST(PreferencesLock, AFileThatStaysLockedStopsTheOpenAndIsLeftAlone) {
  TempDir dir;
  SaveOne(dir / "preferences.db", "TobbleID", "kept");
  // The raw bytes are kept, not just the value, so that even a rewrite with equal contents but
  // another layout would show.
  const std::string before = ReadFile(dir / "preferences.db");
  SqliteLockHolder lock(dir / "preferences.db", -1);
  ASSERT_TRUE(lock.held());
  LogCapture log;
  const auto start = Clock::now();
  // The constructor itself has to throw. Reaching the line after it means the lock was ignored,
  // and an exception of another type leaves the test body, which gtest reports as a failure.
  try {
    Preferences prefs(dir / "preferences.db");
    ADD_FAILURE() << "opened a locked file";
  } catch (const PreferencesLocked& e) {
    EXPECT_NE(std::string(e.what()).find("locked by another process"), std::string::npos)
        << e.what();
  }
  // The constant is in milliseconds and the clock in seconds: a timeout of 5000, say, would demand
  // at least 4.8. This shows that the whole busy timeout was used up before giving up.
  EXPECT_GE(SecondsSince(start), Preferences::kBusyTimeoutMs / 1000.0 - 0.2);
  // The lock has to go before the last open below, which would otherwise wait and throw like the
  // first.
  lock.Release();
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"preferences.db"});
  // A plain comparison inside EXPECT_TRUE keeps the binary database contents out of the failure
  // message, where EXPECT_EQ would print both sides.
  EXPECT_TRUE(ReadFile(dir / "preferences.db") == before) << "the file was changed";
  EXPECT_EQ(Preferences(dir / "preferences.db").GetString("TobbleID"), "kept");
}

TEST(PreferencesRows, ARowThatCannotBeReadIsSkippedAndTheRestKept) {
  TempDir dir;
  const fs::path file = dir / "preferences.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // SQLite lets a TEXT primary key be NULL, which makes the keyless row possible. The value
    // column has no declared type, so 7 stays an integer and the others stay text.
    const char* sql =
        "CREATE TABLE preferences(key TEXT PRIMARY KEY, value);"
        "INSERT INTO preferences VALUES('TobbleID', 'stored-id');"
        "INSERT INTO preferences VALUES(NULL, 'no key');"
        "INSERT INTO preferences VALUES('PlayCount', 7);"
        "INSERT INTO preferences VALUES('Nothing', NULL);"
        "INSERT INTO preferences VALUES('bundle/se', 'hash');";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  LogCapture log;
  Preferences prefs(file);
  EXPECT_EQ(prefs.GetString("TobbleID"), "stored-id");
  EXPECT_EQ(prefs.GetInt("PlayCount"), 7);
  EXPECT_EQ(prefs.GetString("bundle/se"), "hash");
  EXPECT_FALSE(prefs.HasKey("Nothing"));
  // ASSERT, not EXPECT, because the next two lines index into the list. Rows count from 1 in the
  // order of insertion: the NULL key is row 2 and 'Nothing' is row 4.
  ASSERT_EQ(log.Errors().size(), 2u) << ::testing::PrintToString(log.Errors());
  EXPECT_NE(log.Errors()[0].find("row 2 skipped: it has no key"), std::string::npos);
  EXPECT_NE(log.Errors()[1].find("row 4 ('Nothing') skipped"), std::string::npos);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"preferences.db"}) << "nothing moved aside";
}

// What a check inside a child process found wrong, sent back to the test as text.
struct Checks {
  std::string failures;
  // A failed check is noted and the body carries on, so one run can report several failures.
  void operator()(bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  }
};

// Runs `body` in a forked child (after `setup`, which may change what the child may do) and
// returns its failures; "" when every check held.
std::string InChild(const std::function<std::string()>& setup,
                    const std::function<void(Checks&)>& body) {
  // The child's memory is a copy, so its findings can come back only through something like this
  // pipe. gtest failures recorded there would be lost to the parent.
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    Checks checks;
    try {  // nothing may unwind into the test runner's copy in this process
      // Text from setup means the conditions could not be made; the body is then skipped and that
      // text becomes the report.
      checks.failures = setup();
      if (checks.failures.empty()) body(checks);
    } catch (const std::exception& e) {
      checks.failures += std::string("exception: ") + e.what() + "\n";
    }
    (void)!write(out[1], checks.failures.data(), checks.failures.size());
    // _exit runs no destructors, so the child's copies of the test's objects, such as its TempDir,
    // do not clean up what the parent still uses.
    _exit(0);
  }
  // While the parent holds its own write end open, read never reports end of file and the loop
  // below would hang.
  close(out[1]);
  std::string text;
  char buffer[512];
  // Reads to the end before waiting. The other way round, a report larger than the pipe's buffer
  // would block the child in write and the parent in waitpid.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal may have sent nothing, and an empty text would count as success.
  if (!WIFEXITED(status)) text += "the child died of signal " + std::to_string(WTERMSIG(status));
  return text;
}

// File modes bind root only after it has become someone else: the child takes over the folder
// and gives up root.
std::function<std::string()> AsPlainUser(const fs::path& dir) {
  // The path is copied into the lambda because it runs later, in the child, when the reference may
  // no longer be valid.
  return [dir] {
    if (geteuid() != 0) return std::string();
    const uid_t nobody = 65534;
    bool ok = chown(dir.c_str(), nobody, nobody) == 0;
    // Ownership must change while the process is still root. Only direct entries are covered, not
    // the contents of subfolders.
    for (auto& e : fs::directory_iterator(dir)) ok &= chown(e.path().c_str(), nobody, nobody) == 0;
    // Groups go first and the user id last: once setuid has given up root, the process may no
    // longer change its groups.
    ok &= setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
    return ok ? std::string() : std::string("cannot give up root");
  };
}

TEST(PreferencesWrite, AReadOnlyFileOrFolderKeepsTheValuesInMemoryUntilASaveGetsThrough) {
  struct Case {
    const char* name;
    bool folder;
    bool existing;
  };
  for (const Case& c : {Case{"read-only file", false, true}, Case{"read-only folder", true, true},
                        Case{"read-only folder, no file yet", true, false}}) {
    TempDir dir;
    const fs::path file = dir / "preferences.db";
    // Runs in the parent before the fork, so the file already exists when the child changes its
    // owner.
    if (c.existing) SaveOne(file, "TobbleID", "old");
    const std::string old = c.existing ? "old" : "";
    // With the folder at 0555 an existing file keeps its own write permission; what is refused is
    // adding or removing entries, such as the database itself in the third case.
    const fs::path locked = c.folder ? dir.path() : file;
    std::string failures = InChild(AsPlainUser(dir.path()), [&](Checks& check) {
      check(chmod(locked.c_str(), c.folder ? 0555 : 0444) == 0, "chmod");
      LogCapture log;
      Preferences prefs(file);
      check(prefs.GetString("TobbleID") == old, "the file was read");
      prefs.SetString("TobbleID", "new");
      prefs.SetInt("PlayCount", 1);
      check(!prefs.Save(), "the save is refused");
      check(!prefs.Save(), "and refused again");
      // Two refused saves but one line: a repeated failure is not logged again. This is counted
      // before another Preferences is opened below, so nothing that one logs can matter.
      check(log.Errors().size() == 1, "one log line, not " + std::to_string(log.Errors().size()));
      check(!log.Errors().empty() && log.Errors()[0].find("cannot be") != std::string::npos,
            "the line names the failure");
      check(prefs.GetString("TobbleID") == "new", "the value stays in memory");
      check(Preferences(file).GetString("TobbleID") == old, "the file is unchanged");
      // The child may do this as the owner of both. No value is set again afterwards, so the next
      // save has to write what the refused ones left pending.
      check(chmod(locked.c_str(), c.folder ? 0755 : 0644) == 0, "chmod back");
      check(prefs.Save(), "the next save gets through");
      Preferences again(file);
      check(again.GetString("TobbleID") == "new" && again.GetInt("PlayCount") == 1,
            "what was kept in memory reached the file");
    });
    EXPECT_EQ(failures, "") << c.name;
  }
}

// The child gets a private mount namespace with a 256 KiB tmpfs over `dir`; where mounting is not
// allowed, a file size limit stands in (writes past it fail the way a full disk's do).
std::function<std::string()> OnATinyDisk(const fs::path& dir, std::string* how) {
  return [dir, how] {
    // Each step runs only if the one before it worked, so nothing is mounted outside a private
    // namespace. MS_PRIVATE keeps the tmpfs from spreading to other namespaces, and it vanishes
    // with the child.
    bool mounted = unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("tobble-test", dir.c_str(), "tmpfs", 0, "size=256k") == 0;
    *how = mounted ? "tmpfs" : "rlimit";
    // Printed here because *how is set in the child's copy of memory; the parent's string stays
    // empty.
    std::fprintf(stderr, "full disk made with %s\n", how->c_str());
    return std::string();
  };
}

TEST(PreferencesWrite, AFullDiskKeepsTheValuesInMemoryUntilThereIsRoomAgain) {
  TempDir dir;
  const fs::path file = dir / "preferences.db";
  std::string how;
  std::string failures = InChild(OnATinyDisk(dir.path(), &how), [&](Checks& check) {
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default. Ignored, it lets
    // the write fail with an error that Save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    LogCapture log;
    Preferences prefs(file);
    prefs.SetString("TobbleID", "kept");
    check(prefs.Save(), "a first save while there is room");
    const fs::path filler = dir / "filler";
    rlimit unlimited{};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    if (how == "tmpfs") {
      int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
      std::string block(4096, 'f');
      // Fills the disk block by block until a write fails or writes nothing; 256 KiB holds at most
      // 64 blocks of 4096 bytes.
      while (write(fd, block.data(), block.size()) > 0) {
      }
      close(fd);
    } else {
      rlimit tight = unlimited;
      // The soft limit drops to the present size, so the database cannot grow. The hard limit is
      // untouched, which is what allows raising the soft one again later.
      tight.rlim_cur = static_cast<rlim_t>(fs::file_size(file));
      setrlimit(RLIMIT_FSIZE, &tight);
    }
    prefs.SetString("big", std::string(64 * 1024, 'b'));
    check(!prefs.Save(), "the save is refused on a full disk");
    check(!prefs.Save(), "and refused again");
    check(log.Errors().size() == 1, "one log line, not " + std::to_string(log.Errors().size()));
    check(prefs.GetString("big").size() == 64 * 1024, "the value stays in memory");
    // Room comes back without touching prefs, so the save that follows relies on the value still
    // held in memory.
    if (how == "tmpfs")
      fs::remove(filler);
    else
      setrlimit(RLIMIT_FSIZE, &unlimited);
    check(prefs.Save(), "the next save gets through once there is room");
    check(Preferences(file).GetString("big").size() == 64 * 1024, "and reached the file");
  });
  EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace tobble::testing
