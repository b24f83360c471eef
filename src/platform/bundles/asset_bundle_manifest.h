#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundles/hash128.h"

namespace tobble {

// The list of a bundle set: every bundle's name with its 128-bit content hash. Kept in a
// manifest bundle as the asset "AssetBundleManifest", whose text is a JSON list:
//   [{"name": "audio/bgm", "hash": "<32 hex digits>"}, ...]
class AssetBundleManifest {
 public:
  static constexpr const char* kAssetName = "AssetBundleManifest";

  struct Entry {
    std::string name;
    Hash128 hash;
  };

  class ParseError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  AssetBundleManifest() = default;
  explicit AssetBundleManifest(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // Throws ParseError naming the fault: not JSON, not a list, an entry without a name, without
  // a hash or with one that is not 32 hex digits, a name listed twice.
  static AssetBundleManifest Parse(std::string_view text);
  std::string ToJson() const;

  // Names in the manifest's order.
  std::vector<std::string> GetAllAssetBundles() const;
  // The zero hash for a name that is not listed.
  Hash128 GetAssetBundleHash(const std::string& name) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace tobble
