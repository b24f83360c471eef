#include "shell/content/internal/content_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files/atomic_file.h"
#include "base/files/folder_lock.h"

namespace tobble {
namespace fs = std::filesystem;

bool MakeDirectoriesBeneath(const fs::path& root, const fs::path& relative,
                            std::vector<fs::path>* replaced, std::string* error) {
  fs::path at = root;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      if (::unlink(at.c_str()) != 0) {
        if (error) *error = "cannot remove " + at.string() + ": " + std::strerror(errno);
        return false;
      }
      if (replaced) replaced->push_back(at);
    } else if (errno != ENOENT) {
      if (error) *error = "cannot look at " + at.string() + ": " + std::strerror(errno);
      return false;
    }
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
      if (error) *error = "cannot create " + at.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool RemoveDirectoryWhereFileGoes(const fs::path& root, const fs::path& relative,
                                  std::vector<fs::path>* removed, std::string* error) {
  const fs::path at = root / relative;
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  std::error_code ec;
  fs::remove_all(at, ec);
  if (ec) {
    if (error) *error = "cannot remove the folder " + at.string() + ": " + ec.message();
    return false;
  }
  if (removed) removed->push_back(at);
  return true;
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
    std::error_code gone;
    if (fs::remove(it->path(), gone)) sweep.removed.push_back(it->path());
  }
  return sweep;
}

}  // namespace tobble
