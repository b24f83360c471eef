/*
 * Reads and prints dotted version numbers: "1.10" becomes {1, 10, -1, -1}, and ToString stops at
 * the first -1.
 */
#include "shell/api/internal/version_number.h"

#include <climits>

namespace tobble {

std::optional<VersionNumber> VersionNumber::Parse(std::string_view text) {
  VersionNumber v;
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // "1." fails here on its empty last part; a fifth part fails before it could be written past
    // the array.
    if (part.empty() || count == 4) return std::nullopt;
    long long value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
      // Tested after each digit, so a long run of digits cannot overflow value.
      if (value > INT_MAX) return std::nullopt;
    }
    v.parts[count++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count < 2) return std::nullopt;
  return v;
}

std::string VersionNumber::ToString() const {
  std::string out;
  for (long long p : parts) {
    if (p < 0) break;
    if (!out.empty()) out += '.';
    out += std::to_string(p);
  }
  return out;
}

}  // namespace tobble
