#pragma once

#include <sys/types.h>

#include <filesystem>

namespace tobble::testing {

// Another process that holds an SQLite file under BEGIN EXCLUSIVE: no one else can read or write
// it until the holder lets go, after `hold_s` seconds or at Release() (a negative hold waits for
// Release()). The constructor returns once the lock is held.
class SqliteLockHolder {
 public:
  SqliteLockHolder(const std::filesystem::path& file, double hold_s);
  ~SqliteLockHolder();
  SqliteLockHolder(const SqliteLockHolder&) = delete;
  SqliteLockHolder& operator=(const SqliteLockHolder&) = delete;

  bool held() const { return held_; }
  void Release();

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};

}  // namespace tobble::testing
