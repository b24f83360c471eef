/*
 * Replaces a file in one step: the bytes go to a uniquely named sibling, are flushed, and the
 * sibling is renamed over the target. A caller can hand over the bytes, or take a temporary name,
 * fill the file itself and then commit it. When a step after creation fails, the temporary is
 * removed and the target keeps its old content.
 */
#include "engine/bundles/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tobble {
namespace {

// Closes its descriptor on every return path. Close() exists because a failed close can mean lost
// data, so callers need its result; it sets -1 so the destructor does not close again.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Close() {
    int rc = ::close(fd);
    fd = -1;
    return rc;
  }
};

// Reads errno itself, so call it right after the failing call and before unlink, which may
// overwrite it.
bool Fail(std::string* error, const std::string& what, const std::filesystem::path& path) {
  if (error) *error = what + " " + path.string() + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::filesystem::path TemporaryPathFor(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  // For "a.bin" in process 123 the first name is "a.bin.tmp-123-0". The counter keeps threads
  // apart, the process id keeps processes apart.
  auto name = target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
              std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

bool CommitFileAtomically(const std::filesystem::path& temporary,
                          const std::filesystem::path& target, std::string* error) {
  {
    Fd file(::open(temporary.c_str(), O_WRONLY | O_CLOEXEC));
    if (file.fd < 0 || ::fsync(file.fd) != 0 || file.Close() != 0) {
      Fail(error, "cannot flush", temporary);
      ::unlink(temporary.c_str());
      return false;
    }
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    Fail(error, "cannot rename into", target);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool WriteFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> data,
                         std::string* error) {
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  // ec stays clear when the directories already exist or the target has no parent part.
  if (ec) {
    if (error) *error = "cannot create " + target.parent_path().string() + ": " + ec.message();
    return false;
  }
  auto temporary = TemporaryPathFor(target);
  Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (file.fd < 0) return Fail(error, "cannot create", temporary);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(file.fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(error, "cannot write", temporary);
      ::unlink(temporary.c_str());
      return false;
    }
    // write may take fewer bytes than asked: if 4 of 10 are taken, the next round offers the 6
    // from offset 4.
    done += static_cast<size_t>(n);
  }
  // Must come before the rename, or a crash could leave the target name on incomplete data.
  if (::fsync(file.fd) != 0 || file.Close() != 0) {
    Fail(error, "cannot flush", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    Fail(error, "cannot rename into", target);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tobble
