#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tobble {

// Where a content server's redirect leads, when it stays on that server: `location` resolved
// against `from` (the URL that answered), kept only if its scheme, host and port are those of
// `server` (the content server's base). Any other place, or a location that cannot be read,
// gives nothing: a file from elsewhere must never be stored and served as the game's own.
std::optional<std::string> RedirectWithinOrigin(const std::string& server, const std::string& from,
                                                std::string_view location);

}  // namespace tobble
