#pragma once

#include <optional>
#include <string_view>

namespace tobble {

// Reads a TCP port as a command line gives it: decimal digits only (no sign, no spaces, no
// "0x"), from 0 (any free port) to 65535. Anything else is nullopt, for the caller's own
// message.
//
//   if (auto port = ParsePort(value)) options.port = *port;
std::optional<int> ParsePort(std::string_view text);

}  // namespace tobble
