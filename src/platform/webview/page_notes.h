#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/log.h"

namespace tobble {

struct PageNoteLine {
  LogLevel level = LogLevel::Info;
  std::string text;
};

// The one log line for a note of the page's top frame (bridge_scripts.h), for the view named
// `receiver` whose bridge is open to `origin`:
//   Page console.log: text (source:line)
//   Page error: text (source:line)
//   WebView NAME: a message from a frame of ORIGIN refused (only ORIGIN may send)
// Texts are kept to one line and cut when long; a note that is not one of these is described as
// such. A page error and console.error are at level E, the rest at I.
PageNoteLine DescribePageNote(const std::string& receiver, const std::string& json,
                              const std::string& origin);

// A console line as a browser's console writes it: `format` with its directives applied to
// `args` ({"s": shown, "i": as %d takes it, "f": as %f takes it}, missing "i"/"f": NaN), in
// order: %s %o %O the shown text, %d %i the whole number, %f the number, %c takes its argument
// (a style) and shows nothing, %% a percent sign; a directive without an argument left is kept
// as it is, and the arguments left over follow, each after a space.
std::string ApplyConsoleFormat(const std::string& format, const nlohmann::json& args);

// `text` on one line: line breaks and other control characters as escapes, cut after `limit`
// bytes (at a character boundary) with "…".
std::string OneLine(const std::string& text, std::size_t limit = 1000);

}  // namespace tobble
