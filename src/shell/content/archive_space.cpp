// How much an archive unpacks to, held against the unpacking cap and the free space before
// anything is written.
#include "shell/content/internal/archive_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/files/beneath.h"
#include "shell/content/internal/safe_path.h"

namespace tobble {
namespace {

namespace fs = std::filesystem;

// The nearest folder of `path` that exists, for the free space of its file system.
fs::path ExistingAncestor(fs::path path) {
  std::error_code ec;
  while (!path.empty() && !fs::is_directory(path, ec) && path.has_parent_path() &&
         path.parent_path() != path)
    path = path.parent_path();
  return path;
}

std::string MiB(uint64_t bytes) {
  return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

std::optional<uint64_t> FreeSpace(const fs::path& where) {
  struct statvfs fsinfo {};
  if (::statvfs(where.c_str(), &fsinfo) != 0) return std::nullopt;
  return uint64_t(fsinfo.f_bavail) * uint64_t(fsinfo.f_frsize);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The most the unpacking has on disk beyond what is there now. Each entry is written beside the
// file it replaces and renamed over it, so that file's space comes back only after the entry is
// whole: a retry after a full disk needs room for what is missing, not for all of it again.
uint64_t SpaceNeeded(zip_t* zip, const fs::path& directory) {
  UniqueFd root(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::unordered_map<std::string, uint64_t> sizes;  // of the files the entries replace, as they go
  uint64_t written = 0, freed = 0, peak = 0;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_NAME))
      continue;
    const std::string name = st.name;
    auto relative = SafeRelativePath(name);
    if (!relative || name.back() == '/') continue;  // refused, or a folder: nothing written
    uint64_t old = 0;
    if (auto known = sizes.find(relative->native()); known != sizes.end()) {
      old = known->second;
    } else {
      struct stat file {};
      UniqueFd fd =
          root.valid() ? OpenBeneathAt(root.get(), relative->native(), O_PATH) : UniqueFd();
      if (fd.valid() && ::fstat(fd.get(), &file) == 0 && S_ISREG(file.st_mode))
        old = static_cast<uint64_t>(file.st_size);
    }
    const uint64_t during = SaturatingAdd(written, st.size);
    peak = std::max(peak, during > freed ? during - freed : 0);
    written = during;
    freed = SaturatingAdd(freed, old);
    sizes[relative->native()] = st.size;
  }
  return peak;
}

}  // namespace

bool CheckUnpackedSize(zip_t* zip, const fs::path& directory, const ExtractLimits& limits,
                       ExtractResult& result) {
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE)) {
      result.error = "cannot read entry " + std::to_string(i) + ": " + ZipErrorText(zip);
      return false;
    }
    result.bytes = SaturatingAdd(result.bytes, st.size);
  }
  if (result.bytes > limits.maxBytes) {
    result.refusedBeforeWriting = true;
    result.error = "the archive unpacks to " + MiB(result.bytes) + ", above the unpacking cap of " +
                   MiB(limits.maxBytes);
    return false;
  }
  if (!limits.checkFreeSpace) return true;
  fs::path where = ExistingAncestor(directory);
  std::optional<uint64_t> space = limits.freeSpace ? limits.freeSpace(where) : FreeSpace(where);
  if (!space) return true;  // unknown: the writes will tell
  const uint64_t free = *space;
  result.needed = SpaceNeeded(zip, directory);
  if (result.needed > free || free - result.needed < limits.freeSpaceMargin) {
    result.refusedBeforeWriting = true;
    result.error = "the archive unpacks to " + MiB(result.bytes) + ", " + MiB(result.needed) +
                   " beyond the files it replaces, and " + MiB(limits.freeSpaceMargin) +
                   " must stay free, but only " + MiB(free) + " are free in " + where.string();
    return false;
  }
  return true;
}

}  // namespace tobble
