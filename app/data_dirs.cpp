#include "data_dirs.h"

#include <algorithm>
#include <system_error>

namespace tobble {
namespace {

namespace fs = std::filesystem;

// share/tobble/{packaged,config} with the icon theme at share/icons.
DataDirs InstalledLayout(const fs::path& share_tobble) {
  return {share_tobble / "packaged", share_tobble / "config", share_tobble.parent_path() / "icons"};
}

bool HoldsConfig(const fs::path& share_tobble) {
  std::error_code ec;
  return fs::is_directory(share_tobble / "config", ec);
}

bool Inside(const fs::path& file, const fs::path& dir) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(file, ec), b = fs::weakly_canonical(dir, ec);
  if (ec || b.empty()) return false;
  auto mismatch = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return mismatch.first == b.end();
}

}  // namespace

DataDirs FindDataDirs(const fs::path& exe, const DataDirPlaces& places,
                      const std::string& data_dir_env) {
  if (!data_dir_env.empty()) return InstalledLayout(data_dir_env);
  if (!exe.empty()) {
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(exe, ec).parent_path();
    // <prefix>/bin/ or <prefix>/libexec/tobble/.
    for (const fs::path& prefix : {dir.parent_path(), dir.parent_path().parent_path()}) {
      const fs::path beside = prefix / "share" / "tobble";
      if (!ec && HoldsConfig(beside)) return InstalledLayout(beside);
    }
    if (!places.build_dir.empty() && Inside(exe, places.build_dir))
      return {places.build_dir / "packaged", places.build_dir / "config",
              places.build_dir / "icons"};
  }
  return InstalledLayout(places.installed);
}

}  // namespace tobble
