/*
 * Clears the way for files beneath the content root. One function turns a relative path into real
 * folders, another removes a folder standing where a file goes, and a sweep deletes the temporary
 * files of interrupted writes. ExtractArchive runs the first two, in that order, before it writes
 * each file.
 */
#include "content/content_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/atomic_file.h"
#include "engine/folder_lock.h"

namespace tobble {
namespace fs = std::filesystem;

Status MakeDirectoriesBeneath(const fs::path& root, const fs::path& relative,
                              std::vector<fs::path>* replaced) {
  fs::path at = root;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    at /= part;
    struct stat st {};
    // lstat does not follow links, so a link to a folder is unlinked too and a real folder takes
    // its place; otherwise later writes would land wherever the link points.
    if (::lstat(at.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      if (::unlink(at.c_str()) != 0)
        return Status::Error("cannot remove " + at.string() + ": " + std::strerror(errno));
      if (replaced) replaced->push_back(at);
    } else if (errno != ENOENT)
      return Status::Error("cannot look at " + at.string() + ": " + std::strerror(errno));
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
      return Status::Error("cannot create " + at.string() + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

Status RemoveDirectoryWhereFileGoes(const fs::path& root, const fs::path& relative,
                                    std::vector<fs::path>* removed) {
  const fs::path at = root / relative;
  struct stat st {};
  // A path with nothing there or with a file there needs no work, and both return Ok.
  if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Status::Ok();
  std::error_code ec;
  fs::remove_all(at, ec);
  if (ec) return Status::Error("cannot remove the folder " + at.string() + ": " + ec.message());
  if (removed) removed->push_back(at);
  return Status::Ok();
}

LeftoverSweep RemoveLeftoverTemporaries(const fs::path& root) {
  LeftoverSweep sweep;
  if (FolderLock::OwnerOf(root) == FolderLock::Owner::OtherProcess) {
    sweep.inUseElsewhere = true;
    return sweep;
  }
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    if (!IsLeftoverTemporaryFile(it->path())) continue;
    // Kept apart from ec, which ends the walk: a file that cannot be removed is passed over and
    // the sweep goes on.
    std::error_code gone;
    if (fs::remove(it->path(), gone)) sweep.removed.push_back(it->path());
  }
  return sweep;
}

}  // namespace tobble
