#pragma once

#include <array>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace tobble {

// An app version of two to four dot-separated non-negative decimal components. An absent
// component ranks below every present one, so 1.2 < 1.2.0 < 1.2.0.0 < 1.2.1 < 1.10.
struct VersionNumber {
  std::array<long long, 4> parts{-1, -1, -1, -1};  // -1: absent

  // Nothing when the text is not of that form (empty parts, signs, blanks, more than 4 parts,
  // a component above 2147483647).
  static std::optional<VersionNumber> Parse(std::string_view text);
  std::string ToString() const;

  auto operator<=>(const VersionNumber&) const = default;
};

}  // namespace tobble
