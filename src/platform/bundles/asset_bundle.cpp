/*
 * Opens a zip archive held in memory and serves its file entries as named assets. FromBytes moves
 * the bytes into the bundle and then opens the archive over them, so the archive goes on reading
 * from bytes_ for as long as it is open. An open archive_ is what loaded() reports, and lookups
 * and reads check it first, so after Unload they give empty or failed results. Objects passed to
 * KeepLoadedObject are shared with the bundle until Unload(true) or its destruction.
 */
#include "platform/bundles/asset_bundle.h"

#include <algorithm>

namespace tobble {

AssetBundle::AssetBundle(std::string name, std::vector<uint8_t> bytes)
    : name_(std::move(name)), bytes_(std::move(bytes)) {}

std::shared_ptr<AssetBundle> AssetBundle::FromBytes(std::string name, std::vector<uint8_t> bytes,
                                                    std::string* error) {
  if (bytes.empty()) {
    if (error) *error = "no bytes";
    return nullptr;
  }
  // The bytes must reach their final place in the bundle before the archive is opened, because
  // libzip keeps a pointer to them. On failure the half-built bundle is freed by the shared_ptr.
  std::shared_ptr<AssetBundle> bundle(new AssetBundle(std::move(name), std::move(bytes)));
  Result<ZipPtr> archive = OpenZipMemory(bundle->bytes_.data(), bundle->bytes_.size());
  if (!archive) {
    if (error) *error = archive.error();
    return nullptr;
  }
  bundle->archive_ = std::move(archive).value();
  zip_int64_t count = zip_get_num_entries(bundle->archive_.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(bundle->archive_.get(), static_cast<zip_uint64_t>(i), 0);
    // Skipping empty names here also keeps the back() call below valid.
    if (!entry || !*entry) continue;
    std::string asset(entry);
    if (asset.back() == '/') continue;  // a directory entry
    bundle->asset_names_.push_back(std::move(asset));
  }
  return bundle;
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
  return loaded() ? asset_names_ : std::vector<std::string>{};
}

bool AssetBundle::Contains(const std::string& asset_name) const {
  return loaded() &&
         std::find(asset_names_.begin(), asset_names_.end(), asset_name) != asset_names_.end();
}

Result<std::vector<uint8_t>> AssetBundle::LoadAssetBytes(const std::string& asset_name) const {
  auto fail = [](std::string why) { return Status::Error(std::move(why)); };
  if (!loaded()) return fail("bundle " + name_ + " is unloaded");
  zip_int64_t index = zip_name_locate(archive_.get(), asset_name.c_str(), 0);
  if (index < 0) return fail("no asset " + asset_name + " in bundle " + name_);
  zip_stat_t stat;
  zip_stat_init(&stat);
  // libzip marks in stat.valid which fields it filled in, so the size is used only when its flag
  // is set.
  if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_SIZE))
    return fail(asset_name + ": " + ZipErrorText(archive_.get()));
  // An entry cannot inflate to more than this bundle's bytes could hold at zip's best ratio;
  // a size above that is a lie in the directory, so do not allocate for it.
  if (stat.size > bytes_.size() * 1032u + 1024u) return fail(asset_name + ": size is implausible");
  ZipFilePtr file(zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0));
  if (!file) return fail(asset_name + ": " + ZipErrorText(archive_.get()));
  // The bound above caps this allocation: a bundle of 1000 bytes admits at most 1000 * 1032 + 1024
  // = 1033024 bytes.
  std::vector<uint8_t> data(stat.size);
  zip_uint64_t got = 0;
  // zip_fread may return fewer bytes than asked for, so reading goes on until the announced size
  // is reached. An early end leaves the loop and is caught by the size comparison below.
  while (got < stat.size) {
    zip_int64_t n = zip_fread(file.get(), data.data() + got, stat.size - got);
    if (n < 0) return fail(asset_name + ": " + zip_file_strerror(file.get()));
    if (n == 0) break;
    got += static_cast<zip_uint64_t>(n);
  }
  // Reading one byte past the end makes libzip verify the entry's checksum.
  uint8_t extra = 0;
  if (got != stat.size || zip_fread(file.get(), &extra, 1) != 0)
    return fail(asset_name + ": " + zip_file_strerror(file.get()));
  return data;
}

void AssetBundle::KeepLoadedObject(std::shared_ptr<const void> object) {
  if (object) loaded_objects_.push_back(std::move(object));
}

void AssetBundle::Unload(bool unloadAllLoadedObjects) {
  // The archive reads from bytes_, so it has to be closed before that buffer goes. The swap with
  // an empty vector gives the memory back, which clear() would not do.
  archive_.reset();
  std::vector<uint8_t>().swap(bytes_);
  asset_names_.clear();
  if (unloadAllLoadedObjects) loaded_objects_.clear();
}

}  // namespace tobble
