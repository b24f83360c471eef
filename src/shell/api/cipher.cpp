#include "shell/api/util.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/app_settings.h"
#include "shell/api/internal/base64.h"

namespace tobble {
namespace {

constexpr size_t kBlock = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A fresh cipher for every call: key and vector from the build settings, padding left to us.
CipherCtx GetCryptInstance(bool encrypt) {
  const auto& settings = AppSettings::Current();
  std::string key = settings.GetString("cryptKey");
  std::string iv = settings.GetString("cryptIV");
  if (key.size() != 32) throw CipherError("cryptKey must be 32 bytes");
  if (iv.size() != kBlock) throw CipherError("cryptIV must be 16 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                        reinterpret_cast<const unsigned char*>(key.data()),
                        reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) != 1)
    throw CipherError("cipher set-up failed");
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

std::vector<unsigned char> Run(EVP_CIPHER_CTX* ctx, const std::vector<unsigned char>& in) {
  std::vector<unsigned char> out(in.size() + kBlock);
  int n = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx, out.data() + n, &tail) != 1)
    throw CipherError("cipher failed");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// Appends one code point's worth of valid UTF-8 from `in` at `i`, or U+FFFD for a bad byte.
size_t AppendUtf8(const unsigned char* in, size_t size, size_t i, std::string& out) {
  unsigned char c = in[i];
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  bool valid = len > 0 && i + len <= size;
  for (size_t k = 1; valid && k < len; ++k) valid = (in[i + k] & 0xC0) == 0x80;
  if (valid && len > 1) {
    uint32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (in[i + k] & 0x3F);
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  }
  if (!valid) {
    out += "\xEF\xBF\xBD";
    return 1;
  }
  out.append(reinterpret_cast<const char*>(in + i), len);
  return len;
}

}  // namespace

std::string Util::Encrypt(const std::string& src) {
  std::vector<unsigned char> plain(src.begin(), src.end());
  plain.resize((plain.size() + kBlock - 1) / kBlock * kBlock, 0);  // zero padding
  auto ctx = GetCryptInstance(true);
  return Base64Encode(Run(ctx.get(), plain));
}

std::string Util::Decrypt(const std::string& src) {
  std::vector<unsigned char> cipher = Base64Decode(src);
  if (cipher.size() % kBlock != 0)
    throw CipherError("cipher text length " + std::to_string(cipher.size()) +
                      " is not a multiple of 16");
  auto ctx = GetCryptInstance(false);
  std::vector<unsigned char> plain = Run(ctx.get(), cipher);
  // The zero padding goes, so an id of any length reads back as it was stored (a NUL left on
  // the end would travel in the login query and lock the user out).
  while (!plain.empty() && plain.back() == 0) plain.pop_back();
  std::string text;
  for (size_t i = 0; i < plain.size();) i += AppendUtf8(plain.data(), plain.size(), i, text);
  return text;
}

}  // namespace tobble
