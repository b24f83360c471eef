/*
 * Writes assets into a zip archive and computes the content hash that identifies them. WriteBundle
 * builds the archive under a temporary path and commits it to the target only after libzip has
 * closed it, so a failed build leaves the target untouched. The asset buffers are lent to libzip
 * and must stay unchanged until that close. Manifest bundles take the same path with a single
 * asset.
 */
#include "platform/bundles/bundle_writer.h"

#include <zip.h>

#include <cstring>
#include <stdexcept>

#include "base/files/atomic_file.h"

namespace tobble {
namespace {

// 2020-01-01 00:00:00 UTC: any fixed time works; zip cannot store times before 1980.
constexpr time_t kFixedTime = 1577836800;

// Already compressed formats are stored; inflating them again only costs time.
bool StoreUncompressed(const std::string& name) {
  for (const char* ext : {".ogg", ".mp3", ".png", ".jpg", ".webp", ".zip"}) {
    size_t n = std::strlen(ext);
    // The comparison is case-sensitive: "pop.ogg" is stored as it is, while "pop.OGG" gets
    // libzip's default compression.
    if (name.size() >= n && name.compare(name.size() - n, n, ext) == 0) return true;
  }
  return false;
}

}  // namespace

Hash128 BundleContentHash(const std::vector<BundleAsset>& assets) {
  Hash128Builder builder;
  for (const auto& asset : assets) {
    builder.Append(asset.name);
    // A zero byte ends the name and eight bytes give the size, lowest byte first: 300 bytes give
    // 0, 0x2C, 1 and then six zeros. Without this, name "ab" with content "c" would hash like name
    // "a" with content "bc". Changing the layout changes every bundle's hash.
    uint8_t header[9] = {0};
    uint64_t size = asset.bytes.size();
    for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<uint8_t>(size >> (8 * i));
    builder.Append(std::span<const uint8_t>(header, sizeof header));
    builder.Append(asset.bytes);
  }
  return builder.Finish();
}

void WriteBundle(const std::filesystem::path& target, const std::vector<BundleAsset>& assets) {
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create " + target.parent_path().string());
  if (assets.empty()) {
    // libzip writes no file for an archive without entries; the empty archive is just the
    // end-of-directory record.
    static constexpr uint8_t kEmptyZip[22] = {'P', 'K', 5, 6};
    if (Status written = WriteFileAtomically(target, kEmptyZip); !written)
      throw std::runtime_error(written.error());
    return;
  }
  auto temporary = TemporaryPathFor(target);
  int code = 0;
  zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("cannot create bundle " + temporary.string());
  // The reason is copied before zip_discard frees the archive that holds it. This lambda always
  // throws, so the code after a call to it runs only on success.
  auto fail = [&](const std::string& what) {
    std::string reason = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    std::filesystem::remove(temporary, ec);
    throw std::runtime_error(reason);
  };
  for (const auto& asset : assets) {
    // The final 0 tells libzip not to free the buffer. It does not copy it either: the bytes are
    // read during zip_close.
    zip_source_t* source = zip_source_buffer(archive, asset.bytes.data(), asset.bytes.size(), 0);
    if (!source) fail("cannot add " + asset.name);
    // Without ZIP_FL_OVERWRITE a second asset of the same name is refused, which ends the whole
    // write.
    zip_int64_t index = zip_file_add(archive, asset.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A successful add passes the source to the archive; after a failed one it still belongs to
      // this code.
      zip_source_free(source);
      fail("cannot add " + asset.name);
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_file_set_mtime(archive, i, kFixedTime, 0) != 0) fail("cannot stamp " + asset.name);
    if (StoreUncompressed(asset.name) && zip_set_file_compression(archive, i, ZIP_CM_STORE, 0) != 0)
      fail("cannot store " + asset.name);
  }
  // The data is compressed and written here, so disk errors show up at this point. A failed
  // zip_close leaves the archive open, which is why fail may still read its error and discard it.
  if (zip_close(archive) != 0) fail("cannot write bundle " + target.string());
  if (Status stored = CommitFileAtomically(temporary, target); !stored)
    throw std::runtime_error(stored.error());
}

void WriteManifestBundle(const std::filesystem::path& target, const AssetBundleManifest& manifest) {
  std::string json = manifest.ToJson();
  WriteBundle(target, {{AssetBundleManifest::kAssetName, {json.begin(), json.end()}}});
}

}  // namespace tobble
