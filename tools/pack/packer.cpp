/*
 * Turns a folder tree into bundle files and a manifest of their names and hashes. PackBundles
 * groups the files by their first two folders, refuses clashing names, then loads and checks every
 * asset, and only then writes. Bad input thus stops the run before any output, at the price of
 * holding all assets in memory at once.
 */
#include "packer.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "platform/bundles/bundle_writer.h"

namespace tobble::pack {
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + file.string());
  return bytes;
}

// Two files that the shell would know by one name: within a group (the second part, which every
// bundle of that group shares) the clip name is the file name without its extension.
void RefuseSameClipNames(const std::map<std::string, std::map<std::string, fs::path>>& bundles,
                         const fs::path& source) {
  std::map<std::string, fs::path> seen;  // "group/clip" -> the first file
  for (const auto& [name, assets] : bundles) {
    // Only the second part counts, so "audio/se/pop.ogg" and "voice/se/pop.wav" both give "se/pop"
    // and clash although their bundles differ.
    const std::string group = name.substr(name.find('/') + 1);
    for (const auto& [asset, file] : assets) {
      // Subfolders are dropped too: "a/pop.ogg" and "b/pop.ogg" in one bundle also clash.
      const std::string clip = fs::path(asset).stem().string();
      // A failed emplace leaves the earlier file in place, so the message can name both.
      auto [it, fresh] = seen.emplace(group + "/" + clip, file);
      if (!fresh)
        throw std::runtime_error(it->second.lexically_relative(source).generic_string() + " and " +
                                 file.lexically_relative(source).generic_string() +
                                 " make the same clip name '" + clip + "' in group " + group +
                                 "; rename one");
    }
  }
}

}  // namespace

PackResult PackBundles(const fs::path& source, const fs::path& output, const AssetCheck& check) {
  if (!fs::is_directory(source)) throw std::runtime_error(source.string() + " is not a folder");
  fs::path out_dir = output.lexically_normal();
  // A trailing slash leaves the last part empty: "out/assets/" becomes "out/assets", and the
  // manifest is named "assets".
  if (out_dir.filename().empty()) out_dir = out_dir.parent_path();
  std::string manifest_name = out_dir.filename().string();
  if (manifest_name.empty() || manifest_name == "." || manifest_name == "..")
    throw std::runtime_error("the output folder needs a name of its own: " + output.string());

  // Bundle name -> (relative asset path -> file), sorted for stable output.
  std::map<std::string, std::map<std::string, fs::path>> bundles;
  PackResult result;
  for (auto it = fs::recursive_directory_iterator(source); it != fs::end(it); ++it) {
    if (!it->is_regular_file()) continue;
    fs::path relative = it->path().lexically_relative(source);
    std::vector<std::string> parts;
    for (const auto& p : relative) parts.push_back(p.string());
    // Two folders and a file name are the minimum, so "audio/pop.ogg" is skipped.
    if (parts.size() < 3) {
      result.skipped.push_back(relative.generic_string());
      continue;
    }
    // For "audio/bgm/a/b.ogg" the bundle is "audio/bgm", rest is "a/b.ogg" and the asset is named
    // "assets/bundles/bgm/a/b.ogg".
    std::string bundle = parts[0] + "/" + parts[1];
    std::string rest;
    for (size_t i = 2; i < parts.size(); ++i) rest += (i > 2 ? "/" : "") + parts[i];
    bundles[bundle]["assets/bundles/" + parts[1] + "/" + rest] = it->path();
  }
  if (bundles.empty())
    throw std::runtime_error(source.string() +
                             " holds no bundle folder: each file goes two folders down, as in "
                             "audio/se/pop.ogg");
  for (const auto& [name, assets] : bundles) {
    // With an output folder named "audio", the manifest would be the file "audio" in it, where
    // bundle "audio/bgm" needs a folder of that name.
    if (name.substr(0, name.find('/')) == manifest_name)
      throw std::runtime_error("bundle " + name + " would collide with the manifest " +
                               manifest_name);
  }
  RefuseSameClipNames(bundles, source);
  // Directory iteration has no fixed order, so sorting keeps the report the same from run to run.
  std::sort(result.skipped.begin(), result.skipped.end());

  // Every file read and checked before the first bundle is written.
  std::vector<std::pair<std::string, std::vector<BundleAsset>>> contents;
  for (const auto& [name, files] : bundles) {
    std::vector<BundleAsset> assets;
    for (const auto& [asset, file] : files) {
      assets.push_back({asset, ReadAll(file)});
      // An empty check, the default argument, packs the files without testing them.
      if (!check) continue;
      if (std::string why = check(asset, assets.back().bytes); !why.empty())
        throw std::runtime_error(file.lexically_relative(source).generic_string() + ": " + why);
    }
    contents.emplace_back(name, std::move(assets));
  }
  std::vector<AssetBundleManifest::Entry> entries;
  for (auto& [name, assets] : contents) {
    // The hash comes from the assets in memory, not from the written file.
    PackedBundle packed{name, BundleContentHash(assets), out_dir / name, assets.size()};
    WriteBundle(packed.file, assets);
    // The entry is filled before packed is moved into the result on the next line.
    entries.push_back({name, packed.hash});
    result.bundles.push_back(std::move(packed));
  }
  result.manifest = out_dir / manifest_name;
  // Written last, so it is reached only if no WriteBundle call threw.
  WriteManifestBundle(result.manifest, AssetBundleManifest(std::move(entries)));
  return result;
}

}  // namespace tobble::pack
