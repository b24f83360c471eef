#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tobble {

// A stored id that cannot be read back: not Base64, or not a whole number of cipher blocks.
class CipherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stored-id cipher and the directory helper. A class of static functions, closed: helpers of
// other subsystems live with their subsystem.
class Util {
 public:
  Util() = delete;

  // The user id to the text stored under "TobbleID": AES-256-CBC with the build settings'
  // cryptKey/cryptIV, zero padding, standard Base64. The empty text gives the empty text.
  static std::string Encrypt(const std::string& src);
  // The stored text back to the id: always exactly 36 bytes of plain text (cut or filled with
  // NULs), decoded as UTF-8 (invalid sequences become U+FFFD). Throws CipherError.
  static std::string Decrypt(const std::string& src);

  // Creates `path` with its missing parents; the created directory, or nothing when a directory
  // was already there. Throws std::filesystem::filesystem_error when it cannot be made.
  static std::optional<std::filesystem::path> SafeCreateDirectory(
      const std::filesystem::path& path);
};

}  // namespace tobble
