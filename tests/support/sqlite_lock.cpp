#include "support/sqlite_lock.h"

#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tobble::testing {
namespace {

// The holder's side: lock, say so, wait, let go. Only plain calls: this runs in a fork.
[[noreturn]] void Hold(const char* file, double hold_s, int ready_fd, int release_fd) {
  sqlite3* db = nullptr;
  char ok = sqlite3_open(file, &db) == SQLITE_OK &&
                    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK
                ? 'L'
                : 'E';
  (void)!write(ready_fd, &ok, 1);
  pollfd p{release_fd, POLLIN, 0};
  poll(&p, 1, hold_s < 0 ? -1 : static_cast<int>(hold_s * 1000));
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  _exit(0);
}

}  // namespace

SqliteLockHolder::SqliteLockHolder(const std::filesystem::path& file, double hold_s) {
  int ready[2], release[2];
  if (pipe(ready) != 0) return;
  if (pipe(release) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    close(release[1]);
    Hold(file.c_str(), hold_s, ready[1], release[0]);
  }
  close(ready[1]);
  close(release[0]);
  release_fd_ = release[1];
  char got = 0;
  held_ = pid_ > 0 && read(ready[0], &got, 1) == 1 && got == 'L';
  close(ready[0]);
}

SqliteLockHolder::~SqliteLockHolder() {
  Release();
}

void SqliteLockHolder::Release() {
  // Closing the pipe is the word: the holder's poll wakes on the hang-up (a write could meet a
  // holder that has already gone).
  if (release_fd_ >= 0) close(release_fd_);
  release_fd_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace tobble::testing
