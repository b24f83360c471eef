/*
 * Opens a relative path one component at a time, each name looked up in a directory descriptor
 * already held, so no symbolic link on the way is followed. The text is split first, a trailing
 * slash then becomes a flag, and the walk closes each descriptor once the next one is open.
 * Failures return false or an invalid descriptor with the reason in errno, so cleanup on those
 * paths must leave errno alone.
 */
#include "base/files/beneath_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tobble::beneath {
namespace {

// O_NOFOLLOW together with O_DIRECTORY reports a link as ENOTDIR; callers want ELOOP for it.
int LinkAware(int dir_fd, const std::string& name, int err) {
  struct stat st;
  // fstatat may overwrite errno, so the first error comes in as `err` and is returned unless the
  // name proves to be a link.
  if (err == ENOTDIR && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return ELOOP;
  return err;
}

}  // namespace

bool SplitComponents(std::string_view relative, std::vector<std::string>* parts) {
  if (relative.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return false;
  }
  size_t start = 0;
  // With `<=`, "a/" takes a second pass at start 2, whose empty part is dropped; the empty string
  // yields no parts.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    // Earlier components stay in `parts` on failure: "a/../b" leaves "a" there.
    if (part == "..") {
      errno = EXDEV;
      return false;
    }
    if (!part.empty() && part != ".") parts->emplace_back(part);
    start = end + 1;
  }
  return true;
}

bool DirectoryIfTrailingSlash(std::string_view relative, int* flags) {
  if (relative.empty() || relative.back() != '/') return true;
  if (*flags & O_CREAT) {
    errno = EISDIR;
    return false;
  }
  *flags |= O_DIRECTORY;
  return true;
}

UniqueFd OpenDirectoryStep(int dir_fd, const std::string& name) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) errno = LinkAware(dir_fd, name, errno);
  return fd;
}

UniqueFd MakeParentDirectories(UniqueFd root, const std::vector<std::string>& parts) {
  UniqueFd dir = std::move(root);
  // Stops before the last component: for a, b, f it opens or makes a and b and returns b. A single
  // component returns the root itself.
  for (size_t i = 0; dir.valid() && i + 1 < parts.size(); ++i) {
    UniqueFd next = OpenDirectoryStep(dir.get(), parts[i]);
    if (!next.valid() && errno == ENOENT) {
      // EEXIST means someone else made the name in between; the second open still refuses a link
      // there.
      if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return UniqueFd();
      next = OpenDirectoryStep(dir.get(), parts[i]);
    }
    dir = std::move(next);  // the descriptor's reset keeps errno
  }
  return dir;
}

UniqueFd OpenByComponents(int root_fd, const std::vector<std::string>& parts, int flags,
                          mode_t mode) {
  if (parts.empty()) return UniqueFd(::openat(root_fd, ".", flags | O_CLOEXEC, mode));
  UniqueFd dir;
  // `at` only borrows: `dir` owns just what the loop opened, so the caller's `root_fd` stays open.
  int at = root_fd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next = OpenDirectoryStep(at, parts[i]);
    if (!next.valid()) return next;
    dir = std::move(next);
    at = dir.get();
  }
  const std::string& last = parts.back();
  UniqueFd fd(::openat(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) {
    errno = LinkAware(at, last, errno);
    return fd;
  }
  // With O_PATH, O_NOFOLLOW opens the link itself; only a caller that asked for that gets it.
  struct stat st;
  if ((flags & O_PATH) && !(flags & O_NOFOLLOW) && ::fstat(fd.get(), &st) == 0 &&
      S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return {};
  }
  return fd;
}

UniqueFd OpenBeneathByComponents(const std::filesystem::path& root, std::string_view relative,
                                 int flags, mode_t mode) {
  std::vector<std::string> parts;
  if (!SplitComponents(relative, &parts) || !DirectoryIfTrailingSlash(relative, &flags)) return {};
  UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return root_fd;
  return OpenByComponents(root_fd.get(), parts, flags, mode);
}

}  // namespace tobble::beneath
