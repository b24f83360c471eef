/*
 * Collects bytes in a temporary file and then gives that file the target's name in one step. The
 * order is open, then writes, then one commit; a valid `file_` marks that span, and writing or
 * committing outside it fails with EBADF. `temporary_` decides how the commit ends: empty means an
 * unnamed file to be linked in, otherwise a rename. Both work relative to `dir_`, the folder
 * opened at the start. A failed write or commit ends the attempt, after which the writer can be
 * opened again.
 */
#include "base/files/beneath_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/files/atomic_file.h"
#include "base/files/beneath_walk.h"

namespace tobble {
Status FileFailure(const std::string& what, const std::filesystem::path& shown, int err) {
  return Status::Error(what + " " + shown.string() + ": " + std::strerror(err));
}

BeneathWriter::~BeneathWriter() {
  Discard();
}

void BeneathWriter::Discard() {
  // After a commit `temporary_` may still hold its old name; the invalid `file_` keeps that name
  // from being unlinked again.
  if (!file_.valid()) return;
  file_.reset();
  if (!temporary_.empty()) ::unlinkat(dir_.get(), temporary_.c_str(), 0);
}

namespace {

// An unnamed file is named through its /proc link; without /proc it is never made.
bool CanNameUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

std::string ProcLink(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

Status BeneathWriter::Open(const std::filesystem::path& root, std::string_view relative,
                           Temporary temporary) {
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    Discard();
    return FileFailure("cannot open the folder", root, errno);
  }
  return OpenAt(dir.get(), root, relative, temporary);
}

Status BeneathWriter::OpenAt(int root_fd, const std::filesystem::path& root,
                             std::string_view relative, Temporary temporary) {
  // An unfinished file from an earlier open is dropped here, while `dir_` and `temporary_` still
  // describe it.
  Discard();
  const size_t first = relative.find_first_not_of('/');
  // Joining a path that starts with "/" would replace `root` altogether, so the leading slashes go
  // first.
  shown_ = root / std::string(first == std::string_view::npos ? "" : relative.substr(first));
  std::vector<std::string> parts;
  if (!beneath::SplitComponents(relative, &parts))
    return FileFailure("cannot store", shown_, errno);
  if (parts.empty() || relative.back() == '/') return FileFailure("cannot store", shown_, EISDIR);
  // MakeParentDirectories takes over and closes what it is given, so it gets a duplicate and the
  // caller keeps `root_fd`.
  UniqueFd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!dir.valid()) return FileFailure("cannot open the folder", root, errno);
  dir = beneath::MakeParentDirectories(std::move(dir), parts);
  if (!dir.valid()) return FileFailure("cannot create the directory of", shown_, errno);
  name_ = parts.back();
  // A name left from an earlier run would send Commit down the rename path for an unnamed file.
  temporary_.clear();
  // A file system without O_TMPFILE says so (EOPNOTSUPP, or EISDIR from an older kernel): the
  // file is named then.
  if (temporary == Temporary::Unnamed && CanNameUnnamedFiles())
    file_.reset(::openat(dir.get(), ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0644));
  // A name left by an earlier process with the same id is skipped, never reused.
  for (int attempt = 0; !file_.valid() && attempt < 16; ++attempt) {
    temporary_ = TemporaryPathFor(name_);
    file_.reset(::openat(dir.get(), temporary_.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // O_EXCL refuses a name that exists, even as a link; only that case is worth another try.
    if (!file_.valid() && errno != EEXIST) break;
  }
  if (!file_.valid()) return FileFailure("cannot create a temporary file for", shown_, errno);
  dir_ = std::move(dir);
  return Status::Ok();
}

Status BeneathWriter::Write(std::span<const std::uint8_t> bytes) {
  if (!file_.valid()) return FileFailure("cannot write", shown_, EBADF);
  // A write may take only part: of 10 bytes, 6 written leave 4 for the next pass. Zero counts as
  // EIO, or the loop might never end.
  while (!bytes.empty()) {
    ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      Discard();
      return FileFailure("cannot write", shown_, err);
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Status BeneathWriter::Commit(Flush flush, mode_t mode) {
  if (!file_.valid()) return FileFailure("cannot store", shown_, EBADF);
  // fchmod sets the exact mode, which the umask would cut at creation. It and the flush come
  // before the file takes the target's name.
  if (::fchmod(file_.get(), mode) != 0 || (flush == Flush::ToDisk && ::fsync(file_.get()) != 0)) {
    const int err = errno;
    Discard();
    return FileFailure("cannot flush", shown_, err);
  }
  if (temporary_.empty()) return Link();
  // The descriptor is given up before the result is known, so Discard would do nothing now and the
  // failure paths unlink the temporary themselves.
  if (::close(file_.release()) != 0) {
    const int err = errno;
    ::unlinkat(dir_.get(), temporary_.c_str(), 0);
    return FileFailure("cannot close", shown_, err);
  }
  if (::renameat(dir_.get(), temporary_.c_str(), dir_.get(), name_.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir_.get(), temporary_.c_str(), 0);
    return FileFailure("cannot store", shown_, err);
  }
  return Status::Ok();
}

Status BeneathWriter::Link() {
  // Held locally, the file is closed on every return; if it never got a name, its bytes vanish
  // with it.
  UniqueFd file = std::move(file_);
  const std::string link = ProcLink(file.get());
  // AT_SYMLINK_FOLLOW makes the link lead to the open file rather than to the /proc entry. linkat
  // never replaces a name, hence the EEXIST path below.
  if (::linkat(AT_FDCWD, link.c_str(), dir_.get(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return Status::Ok();
  if (errno != EEXIST) return FileFailure("cannot store", shown_, errno);
  // The target is there: the file is named beside it, then renamed over it.
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary_ = TemporaryPathFor(name_);
    if (::linkat(AT_FDCWD, link.c_str(), dir_.get(), temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0)
      break;
    const int err = errno;
    // Empty again, so that after 16 taken names the check below sees that none was linked.
    temporary_.clear();
    if (err != EEXIST) return FileFailure("cannot store", shown_, err);
  }
  if (temporary_.empty()) return FileFailure("cannot store", shown_, EEXIST);
  if (::renameat(dir_.get(), temporary_.c_str(), dir_.get(), name_.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir_.get(), temporary_.c_str(), 0);
    return FileFailure("cannot store", shown_, err);
  }
  return Status::Ok();
}

}  // namespace tobble
