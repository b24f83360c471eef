/*
 * Keeps the folder tree beneath a root ready for installing files: it makes missing folders,
 * clears whatever stands in the way, tests and removes single files, and sweeps temporaries left
 * by interrupted runs. Most steps work from an open descriptor of a parent folder plus one name,
 * so that a link is removed or left alone rather than followed. The path versions of the two
 * preparing functions open the root and pass it to their At versions. An installer makes a file's
 * parent folders first, then removes a folder standing under the file's own name, then writes.
 */
#include "shell/content/internal/content_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/files/atomic_file.h"
#include "base/files/beneath.h"
#include "base/files/beneath_walk.h"
#include "base/files/beneath_writer.h"
#include "base/files/folder_lock.h"

namespace tobble {
namespace fs = std::filesystem;

namespace {

UniqueFd OpenRoot(const fs::path& root) {
  // O_PATH gives a descriptor that only serves as a starting point for the *at calls; it cannot
  // list the folder. A root that is itself a link is followed, since O_NOFOLLOW is not set.
  return UniqueFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes the folder `name` below `parent_fd` with everything in it; a link met inside is
// removed itself, never entered.
bool RemoveTreeAt(int parent_fd, const std::string& name) {
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // From here the stream owns fd, which stays usable for the *at calls below until dir is reset;
  // only when fdopendir fails must it be closed by hand.
  std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    struct stat st {};
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems do not report the entry type, so it is looked up without following a link.
    // If the lookup fails, the entry is treated as a file.
    if (entry->d_type == DT_UNKNOWN && ::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      is_dir = S_ISDIR(st.st_mode);
    // The first failure ends the removal; entries already deleted stay deleted.
    if (is_dir ? !RemoveTreeAt(fd, child) : ::unlinkat(fd, child.c_str(), 0) != 0) return false;
  }
  dir.reset();
  return ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

Status MakeDirectoriesBeneathAt(int root_fd, const fs::path& shown_root, const fs::path& relative,
                                std::vector<fs::path>* replaced, UniqueFd* opened, bool* created) {
  if (created) *created = false;
  std::vector<std::string> parts;
  if (!beneath::SplitComponents(relative.native(), &parts))
    return FileFailure("cannot create", shown_root / relative, errno);
  // The walk closes each folder as it moves to the next, so it starts on a duplicate and the
  // caller's root_fd stays open.
  UniqueFd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!dir.valid()) return FileFailure("cannot open the folder", shown_root, errno);
  fs::path at = shown_root;
  for (const auto& part : parts) {
    at /= part;
    UniqueFd next = beneath::OpenDirectoryStep(dir.get(), part);
    if (!next.valid()) {
      const int err = errno;
      if (err == ENOTDIR || err == ELOOP) {
        // A file or a link where a folder goes: the link itself goes, never what it names.
        if (::unlinkat(dir.get(), part.c_str(), 0) != 0)
          return FileFailure("cannot remove", at, errno);
        if (replaced) replaced->push_back(at);
      } else if (err != ENOENT) {
        return FileFailure("cannot look at", at, err);
      }
      // EEXIST is accepted because another thread or process may have made the folder in between;
      // the second open decides whether it is usable.
      if (::mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
        return FileFailure("cannot create", at, errno);
      next = beneath::OpenDirectoryStep(dir.get(), part);
      if (!next.valid()) return FileFailure("cannot create", at, errno);
      // Compares addresses, not text: for "a/b/a" only the final "a" can set the flag.
      if (created && &part == &parts.back()) *created = true;
    }
    dir = std::move(next);
  }
  // Handed over only on success; the caller then owns the descriptor of the last folder.
  if (opened) *opened = std::move(dir);
  return Status::Ok();
}

Status MakeDirectoriesBeneath(const fs::path& root, const fs::path& relative,
                              std::vector<fs::path>* replaced) {
  UniqueFd root_fd = OpenRoot(root);
  if (!root_fd.valid()) return FileFailure("cannot open the folder", root, errno);
  return MakeDirectoriesBeneathAt(root_fd.get(), root, relative, replaced);
}

Status RemoveDirectoryWhereFileGoesAt(int root_fd, const fs::path& shown_root,
                                      const fs::path& relative, std::vector<fs::path>* removed) {
  std::vector<std::string> parts;
  // A path that cannot be split, or has no parts, also returns Ok with nothing removed, so Ok does
  // not vouch for the path.
  if (!beneath::SplitComponents(relative.native(), &parts) || parts.empty()) return Status::Ok();
  const fs::path at = shown_root / relative;
  const std::string name = parts.back();
  parts.pop_back();
  // For "app/index.html" the parent becomes "app" and the name "index.html"; a single-part path
  // leaves the parent empty.
  std::string parent;
  for (const auto& part : parts) parent.append(parent.empty() ? "" : "/").append(part);
  UniqueFd parent_fd = OpenBeneathAt(root_fd, parent, O_PATH | O_DIRECTORY);
  if (!parent_fd.valid()) return Status::Ok();  // no folder on the way: nothing stands there
  struct stat st {};
  if (::fstatat(parent_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode))
    return Status::Ok();
  if (!RemoveTreeAt(parent_fd.get(), name))
    return FileFailure("cannot remove the folder", at, errno);
  if (removed) removed->push_back(at);
  return Status::Ok();
}

Status RemoveDirectoryWhereFileGoes(const fs::path& root, const fs::path& relative,
                                    std::vector<fs::path>* removed) {
  UniqueFd root_fd = OpenRoot(root);
  if (!root_fd.valid()) return Status::Ok();
  return RemoveDirectoryWhereFileGoesAt(root_fd.get(), root, relative, removed);
}

bool RegularFileBeneath(const fs::path& root, std::string_view relative) {
  // O_PATH needs no read permission on the file itself, so an unreadable regular file still counts
  // as present.
  UniqueFd fd = OpenBeneath(root, relative, O_PATH);
  struct stat st {};
  return fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reports nothing: a missing parent, a folder or a link under that name is simply left as it is.
void RemoveFileBeneath(const fs::path& root, std::string_view relative) {
  const fs::path path(relative);
  UniqueFd parent = OpenBeneath(root, path.parent_path().native(), O_PATH | O_DIRECTORY);
  struct stat st {};
  const std::string name = path.filename();
  if (parent.valid() && !name.empty() &&
      ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    ::unlinkat(parent.get(), name.c_str(), 0);
}

std::string ReadWordBeneath(const fs::path& root, std::string_view relative) {
  UniqueFd fd = OpenBeneath(root, relative, O_RDONLY);
  if (!fd.valid()) return "";
  // One read of at most 256 bytes: "abc\n" gives "abc", a longer word is cut, and leading white
  // space gives an empty string, as a failed read does.
  std::string text(256, '\0');
  ssize_t n;
  do {
    n = ::read(fd.get(), text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const size_t end = text.find_first_of(" \t\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

LeftoverSweep RemoveLeftoverTemporaries(const fs::path& root) {
  LeftoverSweep sweep;
  // Temporaries of another running process may still be in use, so nothing is touched while it
  // holds the folder.
  if (FolderLock::OwnerOf(root) == FolderLock::Owner::OtherProcess) {
    sweep.inUseElsewhere = true;
    return sweep;
  }
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    if (!IsLeftoverTemporaryFile(it->path())) continue;
    // A separate error code keeps one failed removal from ending the walk, which stops once ec is
    // set.
    std::error_code gone;
    if (fs::remove(it->path(), gone)) sweep.removed.push_back(it->path());
  }
  return sweep;
}

}  // namespace tobble
