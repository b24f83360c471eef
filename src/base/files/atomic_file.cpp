#include "base/files/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace tobble {
namespace {

Status Fail(const std::string& what, const std::filesystem::path& path, int err) {
  return Status::Error(what + " " + path.string() + ": " + std::strerror(err));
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

Status CreateParent(const std::filesystem::path& target) {
  if (!target.has_filename())
    return Status::Error("cannot store " + target.string() + ": the name is a directory's");
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  if (ec)
    return Status::Error("cannot create the directory of " + target.string() + ": " + ec.message());
  return Status::Ok();
}

}  // namespace

namespace {

// When process `pid` started, in seconds since the epoch; nullopt when /proc does not say.
std::optional<int64_t> ProcessStart(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name in parentheses may hold spaces: the fields counted from after it.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  long long start_ticks = -1;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) start_ticks = std::atoll(field.c_str());
  std::ifstream system_stat("/proc/stat");
  long long boot = -1;
  for (std::string key; system_stat >> key;) {
    if (key == "btime") {
      system_stat >> boot;
      break;
    }
    std::getline(system_stat, key);
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (start_ticks < 0 || boot < 0 || ticks <= 0) return std::nullopt;
  return boot + start_ticks / ticks;
}

}  // namespace

bool IsLeftoverTemporaryFile(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  if (IsLeftoverTemporary(name)) return true;
  // Named after a running process: still a leftover when that process started after the file
  // was last written, so it cannot be the writer (its number was handed out again, as after a
  // reboot).
  const size_t at = name.rfind(".part-");
  if (at == std::string::npos || name.front() != '.') return false;
  const long pid = std::atol(name.c_str() + at + 6);
  struct stat st {};
  if (pid <= 0 || pid == ::getpid() || ::lstat(file.c_str(), &st) != 0) return false;
  const std::optional<int64_t> started = ProcessStart(pid);
  // A second of slack: the boot time is whole seconds.
  return started && *started > int64_t(st.st_mtim.tv_sec) + 1;
}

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

Status CommitFileAtomically(const std::filesystem::path& temporary,
                            const std::filesystem::path& target) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
  bool flushed = fd >= 0 && ::fsync(fd) == 0;
  int err = errno;
  if (fd >= 0 && ::close(fd) != 0 && flushed) {
    flushed = false;
    err = errno;
  }
  if (!flushed) {
    ::unlink(temporary.c_str());
    return Fail("cannot flush", temporary, err);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(temporary.c_str());
    return Fail("cannot store", target, err);
  }
  return Status::Ok();
}

Status WriteAtomicallyAt(int dir_fd, const std::filesystem::path& name,
                         std::span<const uint8_t> data, const std::filesystem::path& shown) {
  std::filesystem::path temporary;
  int fd = -1;
  // A name left by an earlier process with the same id is skipped, never reused.
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temporary = TemporaryPathFor(name);
    fd = ::openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail("cannot create a temporary file for", shown, errno);
  Status status;
  if (!WriteAll(fd, data.data(), data.size()))
    status = Fail("cannot write", shown, errno);
  else if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)
    status = Fail("cannot flush", shown, errno);
  if (::close(fd) != 0 && status) status = Fail("cannot close", shown, errno);
  if (status && ::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0)
    status = Fail("cannot store", shown, errno);
  if (!status) ::unlinkat(dir_fd, temporary.c_str(), 0);
  return status;
}

Status WriteFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> data) {
  if (Status made = CreateParent(target); !made) return made;
  return WriteAtomicallyAt(AT_FDCWD, target, data, target);
}

}  // namespace tobble
