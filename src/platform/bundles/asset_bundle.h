#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/bundles/zip_handle.h"

namespace tobble {

// A loaded asset bundle: a zip archive of assets held in memory. Asset names are the archive's
// entry names ("assets/bundles/<group>/…/<file>.<ext>"), in the archive's order; directory
// entries are not assets.
class AssetBundle {
 public:
  // nullptr when the bytes are not a readable zip archive; `error` gets the reason.
  static std::shared_ptr<AssetBundle> FromBytes(std::string name, std::vector<uint8_t> bytes,
                                                std::string* error = nullptr);
  AssetBundle(const AssetBundle&) = delete;
  AssetBundle& operator=(const AssetBundle&) = delete;

  const std::string& name() const { return name_; }
  // The archive's bytes (empty once unloaded).
  std::span<const uint8_t> bytes() const { return bytes_; }
  bool loaded() const { return archive_ != nullptr; }
  // Empty once unloaded.
  std::vector<std::string> GetAllAssetNames() const;
  bool Contains(const std::string& asset_name) const;
  // The asset's bytes; nullopt when there is no such asset, it cannot be read (a corrupt entry)
  // or the bundle is unloaded: a failure with the reason.
  Result<std::vector<uint8_t>> LoadAssetBytes(const std::string& asset_name) const;

  // Keeps an object made from one of the assets, so Unload(true) can release it with the bundle.
  void KeepLoadedObject(std::shared_ptr<const void> object);
  size_t LoadedObjectCount() const { return loaded_objects_.size(); }
  // Closes the archive and frees its bytes; with `unloadAllLoadedObjects` the bundle also lets
  // go of every object loaded from it.
  void Unload(bool unloadAllLoadedObjects);

 private:
  AssetBundle(std::string name, std::vector<uint8_t> bytes);

  std::string name_;
  std::vector<uint8_t> bytes_;
  ZipPtr archive_;
  std::vector<std::string> asset_names_;
  std::vector<std::shared_ptr<const void>> loaded_objects_;
};

}  // namespace tobble
