/*
 * Stores bytes by filling a temporary file beside the target, flushing it and renaming it over the
 * target. The first failure becomes the returned text, and the temporary is then removed.
 */
#include "localserver/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tobble {
namespace {

std::string Failure(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    // A signal that arrives before anything is written is no failure. A short write moves the
    // pointer on and loops for the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
  std::filesystem::path target(path);
  if (!target.has_filename()) return "cannot store " + path + ": the name is a directory's";
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return "cannot create the directory of " + path + ": " + ec.message();

  // A hidden name in the same directory, so the rename stays on one file system; cut so that a
  // long file name still leaves room for the suffix.
  std::string stem = target.filename().string().substr(0, 200);
  // At most 1 + 200 + 12 = 213 bytes, below the usual limit of 255. mkostemp overwrites the X's in
  // place.
  std::string temp = (target.parent_path() / ("." + stem + ".part-XXXXXX")).string();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Failure("cannot create a temporary file for", path, errno);

  std::string failure;
  if (!WriteAll(fd, static_cast<const char*>(data), size))
    failure = Failure("cannot write", path, errno);
  else if (fchmod(fd, 0644) != 0 || fsync(fd) != 0)
    failure = Failure("cannot flush", path, errno);
  // The descriptor is closed after a failure too, but the earlier reason is kept.
  if (close(fd) != 0 && failure.empty()) failure = Failure("cannot close", path, errno);
  if (failure.empty() && rename(temp.c_str(), path.c_str()) != 0)
    failure = Failure("cannot store", path, errno);
  if (!failure.empty()) unlink(temp.c_str());
  return failure;
}

}  // namespace tobble
