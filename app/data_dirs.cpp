/*
 * Works out the folders the shell reads from and guards the two it writes to. FindDataDirs goes
 * through its candidates in order and the first fit wins. CheckFoldersApart compares resolved
 * paths and needs neither folder to exist, so it can run before they are created; LockFolders
 * comes after that and takes the content root before the data folder. Both refuse by throwing
 * ConfigError.
 */
#include "data_dirs.h"

#include <algorithm>
#include <system_error>

#include "base/brand.h"
#include "base/config_error.h"

namespace tobble {
namespace {

namespace fs = std::filesystem;

// share/<brand folder>/{packaged,config} with the icon theme at share/icons.
DataDirs InstalledLayout(const fs::path& share_tobble) {
  return {share_tobble / "packaged", share_tobble / "config", share_tobble.parent_path() / "icons"};
}

// A folder that is missing or cannot be examined counts as no, without an exception, so the search
// moves on.
bool HoldsConfig(const fs::path& share_tobble) {
  std::error_code ec;
  return fs::is_directory(share_tobble / "config", ec);
}

bool Inside(const fs::path& file, const fs::path& dir) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(file, ec), b = fs::weakly_canonical(dir, ec);
  // An empty folder path has no components, so the comparison below would find every file inside
  // it.
  if (ec || b.empty()) return false;
  auto mismatch = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return mismatch.first == b.end();
}

// The folder as the file system sees it: absolute, links of its existing part resolved, no
// trailing slash.
fs::path Resolved(const fs::path& folder) {
  std::error_code ec;
  fs::path path = fs::absolute(folder, ec);
  if (ec) path = folder;
  fs::path resolved = fs::weakly_canonical(path, ec);
  path = (ec ? path : resolved).lexically_normal();
  // A path such as /srv/data/ ends in an empty component, which would keep /srv/data/x from
  // matching it in Beneath. The root has no filename either and stays as it is.
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path;
}

// Whether `inner` is `outer` or lies beneath it, component by component.
bool Beneath(const fs::path& inner, const fs::path& outer) {
  // With outer /srv/data, inner /srv/data/x uses up all of outer and matches, while /srv/database
  // differs at the last component and does not.
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

}  // namespace

void CheckFoldersApart(const fs::path& cache, const fs::path& data) {
  const fs::path c = Resolved(cache), d = Resolved(data);
  const bool cache_in_data = Beneath(c, d), data_in_cache = Beneath(d, c);
  if (!cache_in_data && !data_in_cache) return;
  const std::string how = cache_in_data && data_in_cache ? "are the same folder"
                          : cache_in_data ? "overlap: the content root lies inside the data folder"
                                          : "overlap: the data folder lies inside the content root";
  throw ConfigError("the content root (--cache) " + cache.string() +
                    " and the data folder (--data) " + data.string() + " " + how +
                    "; give them folders apart");
}

namespace {

FolderLock LockFolder(const fs::path& folder, const std::string& what) {
  std::string error;
  FolderLock lock = FolderLock::TryTake(folder, &error);
  if (lock.held()) return lock;
  if (!lock.busy()) throw ConfigError("cannot lock the " + what + ": " + error);
  throw ConfigError("the " + what + " " + folder.string() + " is in use by another " +
                    brand::kName +
                    (lock.holder() ? " (process " + std::to_string(lock.holder()) + ")" : "") +
                    "; close that one, or give this one other folders (--cache, --data)");
}

}  // namespace

FolderLocks LockFolders(const fs::path& cache, const fs::path& data) {
  FolderLocks locks;
  locks.cache = LockFolder(cache, "content root");
  // A failure here throws, and destroying locks gives up the content root's lock as well.
  locks.data = LockFolder(data, "data folder");
  return locks;
}

DataDirs FindDataDirs(const fs::path& exe, const DataDirPlaces& places,
                      const std::string& data_dir_env) {
  if (!data_dir_env.empty()) return InstalledLayout(data_dir_env);
  if (!exe.empty()) {
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(exe, ec).parent_path();
    // <prefix>/bin/ or <prefix>/libexec/<brand folder>/.
    for (const fs::path& prefix : {dir.parent_path(), dir.parent_path().parent_path()}) {
      // For /opt/x/bin/prog the prefixes tried are /opt/x and /opt; for /opt/x/libexec/f/prog they
      // are /opt/x/libexec and /opt/x.
      const fs::path beside = prefix / "share" / brand::kFolder;
      if (!ec && HoldsConfig(beside)) return InstalledLayout(beside);
    }
    if (!places.build_dir.empty() && Inside(exe, places.build_dir))
      return {places.build_dir / "packaged", places.build_dir / "config",
              places.build_dir / "icons"};
  }
  // The last resort is returned without a look at the disk.
  return InstalledLayout(places.installed);
}

}  // namespace tobble
