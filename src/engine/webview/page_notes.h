#pragma once

#include <string>

namespace tobble {

// The one log line for a note of the page's top frame (bridge_scripts.h), for the view named
// `receiver` whose bridge is open to `origin`:
//   Page console.log: text (source:line)
//   Page error: text (source:line)
//   WebView NAME: a message from a frame of ORIGIN refused (only ORIGIN may send)
// Texts are kept to one line and cut when long; a note that is not one of these is described as
// such.
std::string DescribePageNote(const std::string& receiver, const std::string& json,
                             const std::string& origin);

// `text` on one line: line breaks and other control characters as escapes, cut after `limit`
// bytes (at a character boundary) with "…".
std::string OneLine(const std::string& text, std::size_t limit = 1000);

}  // namespace tobble
