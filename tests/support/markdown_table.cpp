/*
 * Drops the row's first character, so the line must not be empty, then splits at each '|': "| a ||
 * b |" gives "a", "" and "b".
 */
#include "support/markdown_table.h"

#include <sstream>

namespace tobble::testing {

std::vector<std::string> MarkdownCells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line.substr(1));
  std::string cell;
  while (std::getline(in, cell, '|')) {
    const auto first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

}  // namespace tobble::testing
