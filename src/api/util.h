#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tobble {

// A stored id that cannot be read back: not Base64, or not a whole number of cipher blocks.
class CipherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Stateless helpers. A namespace rather than a class so other subsystems can add their own
// helpers to it in their own headers.
namespace Util {

// The user id to the text stored under "TobbleID": AES-256-CBC with the build settings'
// cryptKey/cryptIV, zero padding, standard Base64. The empty text gives the empty text.
std::string Encrypt(const std::string& src);
// The stored text back to the id: always exactly 36 bytes of plain text (cut or filled with
// NULs), decoded as UTF-8 (invalid sequences become U+FFFD). Throws CipherError.
std::string Decrypt(const std::string& src);

// Creates `path` with its missing parents; the created directory, or nothing when a directory
// was already there. Throws std::filesystem::filesystem_error when it cannot be made.
std::optional<std::filesystem::path> SafeCreateDirectory(const std::filesystem::path& path);

// RFC 4648 Base64 with "=" padding. Decoding is strict and throws CipherError.
std::string Base64Encode(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> Base64Decode(const std::string& text);

}  // namespace Util
}  // namespace tobble
