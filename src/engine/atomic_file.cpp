#include "engine/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

bool IsLeftoverTemporary(std::string_view name) {
  constexpr std::string_view kPart = ".part-";
  size_t at = name.rfind(kPart);
  if (name.size() < 2 || name.front() != '.' || at == std::string_view::npos || at == 0)
    return false;
  std::string_view rest = name.substr(at + kPart.size());
  size_t dash = rest.find('-');
  // Names without a process id come from an older writer: never this process's.
  if (dash == std::string_view::npos) return true;
  const std::string digits(rest.substr(0, dash));
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(digits.c_str(), &end, 10);
  if (digits.empty() || *end != '\0' || errno != 0 || pid <= 0 || pid > INT32_MAX) return true;
  if (pid == ::getpid()) return false;
  // A writer still running may yet rename it into place.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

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

bool WriteAtomicallyAt(int dir_fd, const std::filesystem::path& name, std::span<const uint8_t> data,
                       const std::filesystem::path& shown, std::string* error) {
  std::filesystem::path temporary;
  int fd = -1;
  // A name left by an earlier process with the same id is skipped, never reused.
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temporary = TemporaryPathFor(name);
    fd = ::openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(error, "cannot create a temporary file for", shown, errno);
  bool ok = true;
  int err = 0;
  if (!WriteAll(fd, data.data(), data.size())) {
    ok = Fail(error, "cannot write", shown, err = errno);
  } else if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    ok = Fail(error, "cannot flush", shown, err = errno);
  }
  if (::close(fd) != 0 && ok) ok = Fail(error, "cannot close", shown, errno);
  if (ok && ::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0)
    ok = Fail(error, "cannot store", shown, errno);
  if (!ok) ::unlinkat(dir_fd, temporary.c_str(), 0);
  return ok;
}

bool WriteFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> data,
                         std::string* error) {
  if (!CreateParent(target, error)) return false;
  return WriteAtomicallyAt(AT_FDCWD, target, data, target, error);
}

}  // namespace tobble
