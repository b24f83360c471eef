#include "base/files/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/threading/mutex.h"

namespace tobble {
namespace {

// The folders this process holds, by device and inode: a second flock through another open of
// the same file would fail even within one process, so the process's own holds are looked up.
struct HeldFolders {
  Mutex mutex;
  std::vector<std::pair<dev_t, ino_t>> folders TOBBLE_GUARDED_BY(mutex);

  void Add(dev_t device, ino_t inode) {
    MutexLock lock(mutex);
    folders.emplace_back(device, inode);
  }
  void Remove(dev_t device, ino_t inode) {
    MutexLock lock(mutex);
    auto it = std::find(folders.begin(), folders.end(), std::make_pair(device, inode));
    if (it != folders.end()) folders.erase(it);
  }
  bool Contains(dev_t device, ino_t inode) {
    MutexLock lock(mutex);
    return std::find(folders.begin(), folders.end(), std::make_pair(device, inode)) !=
           folders.end();
  }
};

HeldFolders& Held() {
  static HeldFolders held;
  return held;
}

int LockFlock(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The process id the holder wrote; 0 when the file says none.
pid_t ReadHolder(int fd) {
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  long pid = std::strtol(text, nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

UniqueFd OpenLockFile(const std::filesystem::path& folder, int flags) {
  return UniqueFd(
      ::open((folder / FolderLock::kFileName).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644));
}

}  // namespace

FolderLock::~FolderLock() {
  Release();
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::move(other.fd_)),
      device_(other.device_),
      inode_(other.inode_),
      holder_(other.holder_),
      busy_(other.busy_) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::move(other.fd_);
    device_ = other.device_;
    inode_ = other.inode_;
    holder_ = other.holder_;
    busy_ = other.busy_;
  }
  return *this;
}

void FolderLock::Release() {
  if (!fd_.valid()) return;
  Held().Remove(device_, inode_);
  fd_.reset();  // closing the last descriptor lets the flock go
}

FolderLock FolderLock::TryTake(const std::filesystem::path& folder, std::string* error) {
  FolderLock lock;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (error) *error = "cannot open the folder " + folder.string() + ": " + std::strerror(errno);
    return lock;
  }
  UniqueFd fd = OpenLockFile(folder, O_RDWR | O_CREAT);
  if (!fd.valid()) {
    if (error)
      *error = "cannot make the lock file in " + folder.string() + ": " + std::strerror(errno);
    return lock;
  }
  if (LockFlock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    lock.busy_ = err == EWOULDBLOCK;
    lock.holder_ = lock.busy_ ? ReadHolder(fd.get()) : 0;
    if (error && lock.busy_)
      *error = folder.string() + " is in use by " +
               (lock.holder_ ? "process " + std::to_string(lock.holder_) : "another process");
    else if (error)
      *error = "cannot lock " + folder.string() + ": " + std::strerror(err);
    return lock;
  }
  // Who holds it, for the message a second shell gives; the lock itself is the flock.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), pid.data(), pid.size(), 0) < 0) {
    // The lock holds all the same; a second shell just cannot name this process.
  }
  lock.fd_ = std::move(fd);
  lock.device_ = st.st_dev;
  lock.inode_ = st.st_ino;
  lock.holder_ = ::getpid();
  Held().Add(st.st_dev, st.st_ino);
  return lock;
}

FolderLock::Owner FolderLock::OwnerOf(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Owner::Nobody;
  if (Held().Contains(st.st_dev, st.st_ino)) return Owner::ThisProcess;
  UniqueFd fd = OpenLockFile(folder, O_RDONLY);
  if (!fd.valid()) return Owner::Nobody;
  if (LockFlock(fd.get(), LOCK_SH | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? Owner::OtherProcess : Owner::Nobody;
  return Owner::Nobody;  // the shared lock goes with the descriptor
}

}  // namespace tobble
