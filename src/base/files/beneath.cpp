#include "base/files/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <span>
#include <vector>

#include "base/files/atomic_file.h"
#include "base/files/beneath_walk.h"

namespace tobble {
namespace {

// Whether the kernel has openat2: unknown until the first call says.
enum class Openat2 { Unknown, Present, Absent };
std::atomic<Openat2> g_openat2{Openat2::Unknown};

UniqueFd OpenWithOpenat2(int root_fd, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // The kernel refuses a mode unless the call may create a file.
  how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root_fd, path, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(static_cast<int>(fd));
}

// `relative` without its leading slashes when that is already the name the kernel is to walk (no
// empty, "." or ".." component, no final "/", no NUL), else empty: the split is then needed.
std::string_view Plain(std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (relative.empty() || relative.back() == '/' || relative.size() >= PATH_MAX ||
      relative.find('\0') != std::string_view::npos)
    return {};
  for (std::size_t start = 0; start <= relative.size();) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return {};
    start = end + 1;
  }
  return relative;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& part : parts) path.append(path.empty() ? "" : "/").append(part);
  return path.empty() ? "." : path;
}

Status Fail(const std::string& what, const std::filesystem::path& shown, int err) {
  return Status::Error(what + " " + shown.string() + ": " + std::strerror(err));
}

}  // namespace

UniqueFd OpenBeneath(const std::filesystem::path& root, std::string_view relative, int flags,
                     mode_t mode) {
  UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return root_fd;
  return OpenBeneathAt(root_fd.get(), relative, flags, mode);
}

UniqueFd OpenBeneathAt(int root_fd, std::string_view relative, int flags, mode_t mode) {
  // A plain name goes to the kernel as it is, without the split's copies (a server opens one per
  // request).
  if (const std::string_view plain = Plain(relative);
      !plain.empty() && g_openat2.load(std::memory_order_relaxed) != Openat2::Absent) {
    char name[PATH_MAX];
    std::memcpy(name, plain.data(), plain.size());
    name[plain.size()] = '\0';
    UniqueFd fd = OpenWithOpenat2(root_fd, name, flags, mode);
    if (fd.valid() || errno != ENOSYS) {
      g_openat2.store(Openat2::Present, std::memory_order_relaxed);
      return fd;
    }
    g_openat2.store(Openat2::Absent, std::memory_order_relaxed);
  }
  std::vector<std::string> parts;
  if (!beneath::SplitComponents(relative, &parts) ||
      !beneath::DirectoryIfTrailingSlash(relative, &flags))
    return {};
  if (g_openat2.load(std::memory_order_relaxed) != Openat2::Absent) {
    UniqueFd fd = OpenWithOpenat2(root_fd, Joined(parts).c_str(), flags, mode);
    if (fd.valid() || errno != ENOSYS) {
      g_openat2.store(Openat2::Present, std::memory_order_relaxed);
      return fd;
    }
    g_openat2.store(Openat2::Absent, std::memory_order_relaxed);
  }
  return beneath::OpenByComponents(root_fd, parts, flags, mode);
}

Status WriteFileBeneath(const std::filesystem::path& root, std::string_view relative,
                        std::string_view bytes) {
  const size_t first = relative.find_first_not_of('/');
  const std::filesystem::path shown =
      root / std::string(first == std::string_view::npos ? "" : relative.substr(first));
  std::vector<std::string> parts;
  if (!beneath::SplitComponents(relative, &parts)) return Fail("cannot store", shown, errno);
  if (parts.empty() || relative.back() == '/')
    return Status::Error("cannot store " + shown.string() + ": the name is a directory's");
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return Fail("cannot open the folder", root, errno);
  // Each folder on the way is opened (or made) by name below the last one, never through a link.
  dir = beneath::MakeParentDirectories(std::move(dir), parts);
  if (!dir.valid()) return Fail("cannot create the directory of", shown, errno);
  const auto data = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return WriteAtomicallyAt(dir.get(), parts.back(), data, shown);
}

}  // namespace tobble
