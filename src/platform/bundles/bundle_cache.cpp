/*
 * Stores bundles on disk as directory/escaped name/hash, where the file's presence is the whole
 * record: there is no index to keep in step. Current picks the directory on each call, so an
 * override affects later calls but not BundleCache objects already made. Store writes the new file
 * first and then clears the other files beside it.
 */
#include "platform/bundles/bundle_cache.h"

#include <fstream>
#include <iterator>

#include "base/files/atomic_file.h"
#include "platform/app_settings.h"

namespace tobble {
namespace {

// Process-wide and without a lock of its own; empty means the default directory.
std::filesystem::path g_override;

// Every byte outside [A-Za-z0-9_-] is written as %XX, so a name can never be a path of its own
// ("..", "/", an absolute path): it always stays one directory inside the cache.
std::string EscapeName(const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size() + 8);
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F. For example '/' is 0x2F
  // and becomes "%2F", so "audio/bgm" is written as "audio%2Fbgm".
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  // A lone "%" cannot clash with another name, since an escaped byte always has two digits after
  // its percent sign.
  return out.empty() ? "%" : out;
}

}  // namespace

BundleCache BundleCache::Current() {
  if (!g_override.empty()) return BundleCache(g_override);
  return BundleCache(AppPaths::Current().data / "bundle-cache");
}

void BundleCache::SetDirectory(std::filesystem::path directory) {
  g_override = std::move(directory);
}

bool BundleCache::Ready() const {
  std::error_code ec;
  if (std::filesystem::is_directory(directory_, ec)) return true;
  // create_directories also returns false when the directory already exists, so the second check
  // accepts one that somebody else made in the meantime.
  return std::filesystem::create_directories(directory_, ec) ||
         std::filesystem::is_directory(directory_, ec);
}

std::filesystem::path BundleCache::PathFor(const std::string& name, const Hash128& hash) const {
  return directory_ / EscapeName(name) / hash.ToString();
}

bool BundleCache::Contains(const std::string& name, const Hash128& hash) const {
  std::error_code ec;
  return std::filesystem::is_regular_file(PathFor(name, hash), ec);
}

std::optional<std::vector<uint8_t>> BundleCache::Load(const std::string& name,
                                                      const Hash128& hash) const {
  // A missing file is an ordinary cache miss and gives nullopt, as does a read error.
  std::ifstream in(PathFor(name, hash), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

Status BundleCache::Store(const std::string& name, const Hash128& hash,
                          std::span<const uint8_t> bytes) const {
  auto target = PathFor(name, hash);
  // Writing comes before the cleanup, so a failed write leaves the name's older copies in place.
  if (Status written = WriteFileAtomically(target, bytes); !written) return written;
  std::error_code ec;
  // Errors in the cleanup do not fail the store: a file left behind has another hash as its name
  // and is not found by a lookup for this one.
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
    if (entry.path().filename() != target.filename()) std::filesystem::remove(entry.path(), ec);
  }
  return Status::Ok();
}

void BundleCache::Remove(const std::string& name, const Hash128& hash) const {
  std::error_code ec;
  std::filesystem::remove(PathFor(name, hash), ec);
}

}  // namespace tobble
