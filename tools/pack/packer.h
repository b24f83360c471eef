#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bundles/hash128.h"

namespace tobble::pack {

struct PackedBundle {
  std::string name;  // "audio/bgm"
  Hash128 hash;      // over the bundle's assets
  std::filesystem::path file;
  size_t assets = 0;
};

struct PackResult {
  std::vector<PackedBundle> bundles;  // in the manifest's order (by name)
  std::filesystem::path manifest;
  std::vector<std::string> skipped;  // source files that belong to no bundle
};

// Builds the bundles and their manifest from a folder of assets. Every folder two levels below
// `source` ("audio/bgm") is one bundle; each file under it, at any depth, is one asset named
// "assets/bundles/<second part>/<path below the folder>". Bundles go to `output`/<name>, the
// manifest bundle to `output`/<last part of output>. Throws std::runtime_error.
PackResult PackBundles(const std::filesystem::path& source, const std::filesystem::path& output);

}  // namespace tobble::pack
