#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Why an asset's bytes cannot be packed, or "" when they can.
using AssetCheck = std::function<std::string(const std::string& asset_name,
                                             const std::vector<std::uint8_t>& bytes)>;

// Builds the bundles and their manifest from a folder of assets. Every folder two levels below
// `source` ("audio/bgm") is one bundle; each file under it, at any depth, is one asset named
// "assets/bundles/<second part>/<path below the folder>". Bundles go to `output`/<name>, the
// manifest bundle to `output`/<last part of output>. Throws std::runtime_error, before anything
// is written, when `source` is not a folder or holds no bundle folder, when two files of one
// group give the same clip name (their file name without the extension: the shell finds clips
// by it), or when `check` refuses a file.
PackResult PackBundles(const std::filesystem::path& source, const std::filesystem::path& output,
                       const AssetCheck& check = {});

}  // namespace tobble::pack
