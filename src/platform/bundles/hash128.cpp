/*
 * Computes 128-bit MD5 hashes through OpenSSL and converts them to and from hexadecimal text. A
 * builder takes bytes in as many pieces as the caller likes, and Finish returns the hash and
 * starts afresh.
 */
#include "platform/bundles/hash128.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tobble {
namespace {
// Gives -1 for a character that is not a hexadecimal digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Hash128> Hash128::Parse(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  Hash128 hash;
  for (size_t i = 0; i < 16; ++i) {
    int hi = HexValue(text[2 * i]);
    int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "a7" gives 10 << 4 | 7, which is 167.
    hash.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return hash;
}

std::string Hash128::ToString() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

bool Hash128::IsZero() const {
  for (uint8_t b : bytes)
    if (b) return false;
  return true;
}

// Defined here so that the header needs no OpenSSL types.
struct Hash128Builder::Context {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md{EVP_MD_CTX_new()};
};

Hash128Builder::Hash128Builder() : context_(std::make_unique<Context>()) {
  if (!context_->md || EVP_DigestInit_ex(context_->md.get(), EVP_md5(), nullptr) != 1)
    throw std::runtime_error("hash: digest unavailable");
}

// The destructor has to be defined where Context is complete, or unique_ptr could not delete it.
Hash128Builder::~Hash128Builder() = default;

// Only the joined bytes count, not where the pieces meet: "ab" then "c" hashes like "abc". Callers
// that need boundaries must add them, as BundleContentHash does.
void Hash128Builder::Append(std::span<const uint8_t> data) {
  if (!data.empty()) EVP_DigestUpdate(context_->md.get(), data.data(), data.size());
}

void Hash128Builder::Append(std::string_view text) {
  Append(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Hash128 Hash128Builder::Finish() {
  Hash128 hash;
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_->md.get(), hash.bytes.data(), &size);
  // A finished digest context takes no more data, so it is initialised again and the next Append
  // begins a new hash.
  EVP_DigestInit_ex(context_->md.get(), EVP_md5(), nullptr);
  return hash;
}

Hash128 HashOf(std::span<const uint8_t> data) {
  Hash128Builder builder;
  builder.Append(data);
  return builder.Finish();
}

}  // namespace tobble
