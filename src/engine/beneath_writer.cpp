/*
 * Streams a body of unknown length into a file under a root folder, so that the target name
 * changes only at the end. An open descriptor in file_ means a write is in progress: opening sets
 * it, each write needs it, and a commit or any failure clears it. The folder is held by descriptor
 * too, so creating, renaming and removing the temporary all act on the folder that was opened, not
 * on a path looked up again.
 */
#include "engine/beneath_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/atomic_file.h"
#include "engine/beneath_walk.h"

namespace tobble {
namespace {

Status Fail(const std::string& what, const std::filesystem::path& shown, int err) {
  return Status::Error(what + " " + shown.string() + ": " + std::strerror(err));
}

}  // namespace

BeneathWriter::~BeneathWriter() {
  Discard();
}

void BeneathWriter::Discard() {
  if (!file_.valid()) return;
  file_.reset();
  ::unlinkat(dir_.get(), temporary_.c_str(), 0);
}

Status BeneathWriter::Open(const std::filesystem::path& root, std::string_view relative) {
  Discard();
  // Leading slashes are cut because joining an absolute path would replace the root: "/srv" /
  // "/a/b" is "/a/b", while "a/b" gives "/srv/a/b".
  const size_t first = relative.find_first_not_of('/');
  shown_ = root / std::string(first == std::string_view::npos ? "" : relative.substr(first));
  std::vector<std::string> parts;
  if (!beneath::SplitComponents(relative, &parts)) return Fail("cannot store", shown_, errno);
  // Tested in this order because back() on an empty view is undefined. A name such as "a/b/" is
  // refused as a directory.
  if (parts.empty() || relative.back() == '/') return Fail("cannot store", shown_, EISDIR);
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return Fail("cannot open the folder", root, errno);
  dir = beneath::MakeParentDirectories(std::move(dir), parts);
  if (!dir.valid()) return Fail("cannot create the directory of", shown_, errno);
  name_ = parts.back();
  // A name left by an earlier process with the same id is skipped, never reused.
  for (int attempt = 0; !file_.valid() && attempt < 16; ++attempt) {
    // name_ has no folder part, so the temporary is a bare name too, resolved against dir.
    temporary_ = TemporaryPathFor(name_);
    file_.reset(::openat(dir.get(), temporary_.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file_.valid() && errno != EEXIST) break;
  }
  if (!file_.valid()) return Fail("cannot create a temporary file for", shown_, errno);
  // Kept only once the temporary exists, as Discard pairs dir_ with a valid file_.
  dir_ = std::move(dir);
  return Status::Ok();
}

Status BeneathWriter::Write(std::span<const std::uint8_t> bytes) {
  if (!file_.valid()) return Fail("cannot write", shown_, EBADF);
  while (!bytes.empty()) {
    ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero result sets no errno, so EIO stands in. The code is saved before Discard, whose
      // calls may change errno.
      const int err = n < 0 ? errno : EIO;
      Discard();
      return Fail("cannot write", shown_, err);
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Status BeneathWriter::Commit() {
  if (!file_.valid()) return Fail("cannot store", shown_, EBADF);
  // The umask may have narrowed the mode given at creation (077 leaves 0600), so it is set again.
  // The flush precedes the rename, so the target name never refers to unflushed data.
  if (::fchmod(file_.get(), 0644) != 0 || ::fsync(file_.get()) != 0) {
    const int err = errno;
    Discard();
    return Fail("cannot flush", shown_, err);
  }
  // release() gives up ownership first, so nothing closes the descriptor twice. Discard does
  // nothing from here on, hence the explicit unlink calls below.
  if (::close(file_.release()) != 0) {
    const int err = errno;
    ::unlinkat(dir_.get(), temporary_.c_str(), 0);
    return Fail("cannot close", shown_, err);
  }
  if (::renameat(dir_.get(), temporary_.c_str(), dir_.get(), name_.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir_.get(), temporary_.c_str(), 0);
    return Fail("cannot store", shown_, err);
  }
  return Status::Ok();
}

}  // namespace tobble
