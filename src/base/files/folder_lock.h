#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "base/files/beneath.h"

namespace tobble {

// A running shell's hold on one of its folders: an exclusive flock on a hidden file in it (a
// name the local server never answers), which the system lets go however the process ends. A
// second shell on the same folder learns from it that the folder is in use, and by whom.
class FolderLock {
 public:
  static constexpr const char* kFileName = ".tobble.lock";

  // Who holds a folder's lock right now.
  enum class Owner { Nobody, ThisProcess, OtherProcess };

  FolderLock() = default;
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of `folder` (which must exist) without waiting. Not held when another
  // process holds it (busy(); holder() names that process when its file says, 0 otherwise) or
  // the file cannot be made; `error` gets the reason either way.
  static FolderLock TryTake(const std::filesystem::path& folder, std::string* error);

  bool held() const { return fd_.valid(); }
  bool busy() const { return busy_; }
  pid_t holder() const { return holder_; }

  // Tells without taking anything for longer than the look itself; a folder without a lock
  // file is nobody's.
  static Owner OwnerOf(const std::filesystem::path& folder);

 private:
  void Release();

  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  pid_t holder_ = 0;
  bool busy_ = false;
};

}  // namespace tobble
