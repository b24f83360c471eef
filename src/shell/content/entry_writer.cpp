#include "shell/content/entry_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files/atomic_file.h"

namespace tobble {

Status EntryWriter::Open(int folder_fd, const std::filesystem::path& shown,
                         const std::string& relative, bool fresh) {
  unnamed_.reset();
  if (fresh) {
    unnamed_.reset(::openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (unnamed_.valid()) {
      folder_fd_ = folder_fd;
      name_ = relative;
      shown_ = shown / relative;
      return Status::Ok();
    }
  }
  return named_.OpenAt(folder_fd, shown, relative);
}

Status EntryWriter::Write(std::span<const std::uint8_t> bytes) {
  if (!unnamed_.valid()) return named_.Write(bytes);
  while (!bytes.empty()) {
    ssize_t n = ::write(unnamed_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      unnamed_.reset();
      return FileFailure("cannot write", shown_, err);
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Status EntryWriter::Commit() {
  if (!unnamed_.valid()) return named_.Commit(BeneathWriter::Flush::No);
  Status linked = LinkIn();
  unnamed_.reset();
  return linked;
}

Status EntryWriter::LinkIn() {
  if (::fchmod(unnamed_.get(), 0644) != 0) return FileFailure("cannot store", shown_, errno);
  const std::string self = "/proc/self/fd/" + std::to_string(unnamed_.get());
  if (::linkat(AT_FDCWD, self.c_str(), folder_fd_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return Status::Ok();
  if (errno != EEXIST) return FileFailure("cannot store", shown_, errno);
  // Something came to stand at the name after all: linked beside it and renamed over it, which
  // replaces a link rather than following it.
  const std::string temporary = TemporaryPathFor(name_).string();
  if (::linkat(AT_FDCWD, self.c_str(), folder_fd_, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return FileFailure("cannot store", shown_, errno);
  if (::renameat(folder_fd_, temporary.c_str(), folder_fd_, name_.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(folder_fd_, temporary.c_str(), 0);
    return FileFailure("cannot store", shown_, err);
  }
  return Status::Ok();
}

}  // namespace tobble
