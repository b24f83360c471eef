#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tobble {

// A 128-bit content hash: the version key of a bundle. Written and read as 32 lowercase
// hexadecimal digits (upper case is accepted on reading).
struct Hash128 {
  std::array<uint8_t, 16> bytes{};

  static std::optional<Hash128> Parse(std::string_view text);
  std::string ToString() const;
  bool IsZero() const;

  friend bool operator==(const Hash128&, const Hash128&) = default;
};

// Builds a Hash128 over a stream of bytes (MD5: a version key, not a security check).
class Hash128Builder {
 public:
  Hash128Builder();
  ~Hash128Builder();
  Hash128Builder(const Hash128Builder&) = delete;
  Hash128Builder& operator=(const Hash128Builder&) = delete;

  void Append(std::span<const uint8_t> data);
  void Append(std::string_view text);
  Hash128 Finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

Hash128 HashOf(std::span<const uint8_t> data);

}  // namespace tobble
