#include "base/port_number.h"

#include <charconv>

namespace tobble {

std::optional<int> ParsePort(std::string_view text) {
  // from_chars takes a leading '-' for a signed type: digits only are checked first.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port > 65535) return std::nullopt;
  return port;
}

}  // namespace tobble
