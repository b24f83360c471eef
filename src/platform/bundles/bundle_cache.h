#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/bundles/hash128.h"

namespace tobble {

// The engine's bundle cache: downloaded bundles kept on disk under their name and hash, so a
// bundle asked for again with the same hash is not fetched again. Each name keeps its latest
// hash only. Files are written atomically: a crash leaves the old copy or none, never a part.
class BundleCache {
 public:
  explicit BundleCache(std::filesystem::path directory) : directory_(std::move(directory)) {}

  // The process-wide cache: "bundle-cache" in the persistent data directory, outside the tree
  // that the local server serves and fills. SetDirectory overrides it (empty: back to default).
  static BundleCache Current();
  static void SetDirectory(std::filesystem::path directory);

  const std::filesystem::path& directory() const { return directory_; }
  // The cache directory exists or could be made.
  bool Ready() const;
  bool Contains(const std::string& name, const Hash128& hash) const;
  std::optional<std::vector<uint8_t>> Load(const std::string& name, const Hash128& hash) const;
  // Keeps the bytes under name and hash and drops the name's other hashes. Fails with the
  // reason when the disk refuses.
  Status Store(const std::string& name, const Hash128& hash, std::span<const uint8_t> bytes) const;
  void Remove(const std::string& name, const Hash128& hash) const;

  // Where a name and hash live; any name maps to one directory inside the cache.
  std::filesystem::path PathFor(const std::string& name, const Hash128& hash) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace tobble
