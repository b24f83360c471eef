#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bundles/asset_bundle_manifest.h"
#include "platform/bundles/hash128.h"

namespace tobble {

struct BundleAsset {
  std::string name;  // "assets/bundles/<group>/…/<file>.<ext>"
  std::vector<uint8_t> bytes;
};

// The content hash of a bundle: over every asset's name and bytes, in the given order. The
// same assets give the same hash whatever the archive's time stamps or compression.
Hash128 BundleContentHash(const std::vector<BundleAsset>& assets);

// Writes the assets as a bundle archive at `target`, atomically. Entries carry a fixed time
// stamp, so the same assets give the same bytes. Throws std::runtime_error with the reason.
void WriteBundle(const std::filesystem::path& target, const std::vector<BundleAsset>& assets);

// Writes a manifest bundle: one asset, "AssetBundleManifest", holding the manifest's JSON.
void WriteManifestBundle(const std::filesystem::path& target, const AssetBundleManifest& manifest);

}  // namespace tobble
