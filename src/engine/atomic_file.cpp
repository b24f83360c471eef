#include "engine/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tobble {
namespace {

bool Fail(std::string* error, const std::string& what, const std::filesystem::path& path, int err) {
  if (error) *error = what + " " + path.string() + ": " + std::strerror(err);
  return false;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A hidden name beside the target, so the rename stays on one file system and the local server
// never finds a half-written file under a name a page could ask for. The stem is cut so a long
// file name still leaves room for the suffix.
std::string HiddenStem(const std::filesystem::path& target) {
  return "." + target.filename().string().substr(0, 200) + ".part-";
}

bool CreateParent(const std::filesystem::path& target, std::string* error) {
  if (!target.has_filename()) {
    if (error) *error = "cannot store " + target.string() + ": the name is a directory's";
    return false;
  }
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  if (ec && error)
    *error = "cannot create the directory of " + target.string() + ": " + ec.message();
  return !ec;
}

}  // namespace

std::filesystem::path TemporaryPathFor(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / (HiddenStem(target) + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)));
}

bool CommitFileAtomically(const std::filesystem::path& temporary,
                          const std::filesystem::path& target, std::string* error) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
  bool flushed = fd >= 0 && ::fsync(fd) == 0;
  int err = errno;
  if (fd >= 0 && ::close(fd) != 0 && flushed) {
    flushed = false;
    err = errno;
  }
  if (!flushed) {
    ::unlink(temporary.c_str());
    return Fail(error, "cannot flush", temporary, err);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(temporary.c_str());
    return Fail(error, "cannot store", target, err);
  }
  return true;
}

bool WriteFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> data,
                         std::string* error) {
  if (!CreateParent(target, error)) return false;
  std::string temporary = (target.parent_path() / (HiddenStem(target) + "XXXXXX")).string();
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot create a temporary file for", target, errno);
  bool ok = true;
  int err = 0;
  if (!WriteAll(fd, data.data(), data.size())) {
    ok = Fail(error, "cannot write", target, err = errno);
  } else if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    ok = Fail(error, "cannot flush", target, err = errno);
  }
  if (::close(fd) != 0 && ok) ok = Fail(error, "cannot close", target, errno);
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0)
    ok = Fail(error, "cannot store", target, errno);
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace tobble
