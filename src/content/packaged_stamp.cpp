/*
 * Fingerprints the packaged files and keeps the result in small text files, so that the installer
 * can tell whether installed content is still current. PackagedContentStamp hashes names and
 * contents with SHA-256 into 64 hex digits; the read and write functions store that text, and the
 * installer compares stamps as plain strings.
 */
#include "content/packaged_stamp.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

#include "engine/atomic_file.h"

namespace tobble {
namespace {

namespace fs = std::filesystem;

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

void Add(EVP_MD_CTX* context, const std::string& text) {
  // With its terminating NUL, so no two sequences of texts hash alike.
  EVP_DigestUpdate(context, text.c_str(), text.size() + 1);
}

}  // namespace

// The order of the list counts too: the same files in another order give another stamp.
std::string PackagedContentStamp(const fs::path& packaged, std::span<const char* const> files) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::array<char, 1 << 16> buffer;
  for (const char* name : files) {
    Add(context.get(), name);
    std::ifstream in(packaged / name, std::ios::binary);
    if (!in) {
      // Marked in the hash, so a missing file and an empty one give different stamps.
      Add(context.get(), "absent");
      continue;
    }
    Add(context.get(), "present");
    // The last read falls short and fails but still delivers bytes, hence the gcount test: 70,000
    // bytes come as 65,536 and then 4,464.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)
      EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount()));
    if (in.bad()) Add(context.get(), "unreadable");
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// A missing file gives an empty string, which LoadAllAsset takes as no record of an installation.
// Reading with >> drops the newline that WriteStampFile adds.
std::string ReadStampFile(const fs::path& file) {
  std::ifstream in(file);
  std::string stamp;
  in >> stamp;
  return stamp;
}

Status WriteStampFile(const fs::path& file, const std::string& stamp) {
  std::string text = stamp + "\n";
  return WriteFileAtomically(
      file, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string ReadInstalledStamp(const fs::path& data) {
  return ReadStampFile(data / kInstalledStampFile);
}

Status WriteInstalledStamp(const fs::path& data, const std::string& stamp) {
  return WriteStampFile(data / kInstalledStampFile, stamp);
}

}  // namespace tobble
