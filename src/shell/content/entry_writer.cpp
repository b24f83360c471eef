#include "shell/content/entry_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files/atomic_file.h"

namespace tobble {
namespace {

bool Fail(std::string* error, const std::string& what, const std::filesystem::path& shown,
          int err) {
  if (error) *error = what + " " + shown.string() + ": " + std::strerror(err);
  return false;
}

}  // namespace

bool EntryWriter::Open(int folder_fd, const std::filesystem::path& shown,
                       const std::string& relative, bool fresh, std::string* error) {
  unnamed_.reset();
  if (fresh) {
    unnamed_.reset(::openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (unnamed_.valid()) {
      folder_fd_ = folder_fd;
      name_ = relative;
      shown_ = shown / relative;
      return true;
    }
  }
  return named_.OpenAt(folder_fd, shown, relative, error);
}

bool EntryWriter::Write(std::span<const std::uint8_t> bytes, std::string* error) {
  if (!unnamed_.valid()) return named_.Write(bytes, error);
  while (!bytes.empty()) {
    ssize_t n = ::write(unnamed_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      unnamed_.reset();
      return Fail(error, "cannot write", shown_, err);
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

bool EntryWriter::Commit(std::string* error) {
  if (!unnamed_.valid()) return named_.Commit(error, BeneathWriter::Flush::No);
  const bool linked = LinkIn(error);
  unnamed_.reset();
  return linked;
}

bool EntryWriter::LinkIn(std::string* error) {
  if (::fchmod(unnamed_.get(), 0644) != 0) return Fail(error, "cannot store", shown_, errno);
  const std::string self = "/proc/self/fd/" + std::to_string(unnamed_.get());
  if (::linkat(AT_FDCWD, self.c_str(), folder_fd_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (errno != EEXIST) return Fail(error, "cannot store", shown_, errno);
  // Something came to stand at the name after all: linked beside it and renamed over it, which
  // replaces a link rather than following it.
  const std::string temporary = TemporaryPathFor(name_).string();
  if (::linkat(AT_FDCWD, self.c_str(), folder_fd_, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return Fail(error, "cannot store", shown_, errno);
  if (::renameat(folder_fd_, temporary.c_str(), folder_fd_, name_.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(folder_fd_, temporary.c_str(), 0);
    return Fail(error, "cannot store", shown_, err);
  }
  return true;
}

}  // namespace tobble
