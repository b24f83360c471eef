#pragma once

#include <string>
#include <vector>

namespace tobble::testing {

// The cells of one Markdown table row ("| a | `b` |" -> {"a", "`b`"}), each without its spaces.
std::vector<std::string> MarkdownCells(const std::string& line);

}  // namespace tobble::testing
