// docs/game-page.md is the game developer's copy of the dispatch table: the same commands, with
// the same members, primary-only marks and conditions.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "shell/page/web_view_manager.h"
#include "support/markdown_table.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

// One command in the form both sides are converted to, so that a single == compares them. The
// order of fields counts, because vectors compare element by element.
struct Row {
  std::vector<std::string> fields;
  bool primaryOnly = false;
  std::string condition;
  bool operator==(const Row&) const = default;
};

// Lets GoogleTest print both rows when a comparison fails, instead of their raw bytes.
std::ostream& operator<<(std::ostream& out, const Row& r) {
  out << "{fields:";
  for (auto& f : r.fields) out << " " << f;
  return out << "; primary only " << r.primaryOnly << "; condition '" << r.condition << "'}";
}

// "`name`, `loop`" -> {name, loop}; "—" -> {}.
std::vector<std::string> Names(const std::string& cell) {
  std::vector<std::string> names;
  for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
    const std::size_t end = cell.find('`', at + 1);
    names.push_back(cell.substr(at + 1, end - at - 1));
    // Continues past the closing backtick, which would otherwise be taken for the next opening
    // one. In the example above, the first name lies between positions 0 and 5, and the search
    // resumes at 6 and finds the next at 8.
    at = end + 1;
  }
  return names;
}

// The rows of the table under "### Commands".
std::map<std::string, Row> DocumentedCommands() {
  std::stringstream doc(ReadFile(SourceDir() / "docs" / "game-page.md"));
  std::map<std::string, Row> rows;
  std::string line;
  bool in_section = false;
  while (std::getline(doc, line)) {
    // Any other heading, a deeper one included, ends the section.
    if (line.rfind("#", 0) == 0) in_section = line == "### Commands";
    if (!in_section || line.rfind("| `", 0) != 0) continue;
    const auto cells = MarkdownCells(line);
    EXPECT_EQ(cells.size(), 5u) << line;
    // EXPECT_EQ only records the failure, so a short row has to be skipped before cells[2] and
    // cells[3] are read.
    if (cells.size() < 5) continue;
    const auto name = Names(cells[0]);
    EXPECT_EQ(name.size(), 1u) << line;
    EXPECT_TRUE(cells[2] == "yes" || cells[2] == "no") << line;
    EXPECT_FALSE(rows.count(name.at(0))) << "listed twice: " << line;
    // A dash means no condition and is stored as an empty string; in the fields cell it has no
    // backticks, so Names gives an empty list.
    rows[name.at(0)] = {Names(cells[1]), cells[2] == "yes", cells[3] == "—" ? "" : cells[3]};
  }
  return rows;
}

TEST(CommandTable, TheGamePageDocumentListsEveryCommandWithItsFields) {
  const auto documented = DocumentedCommands();
  std::map<std::string, Row> dispatched;
  for (const auto& c : WebViewManager::CommandTable())
    dispatched[c.name] = {c.fields, c.primaryOnly, ToText(c.condition)};
  // Adding or removing a command means changing this count as well as the document. Two table
  // entries with one name would share a map slot and also show up here.
  EXPECT_EQ(dispatched.size(), 30u);
  for (const auto& [name, row] : dispatched) {
    auto it = documented.find(name);
    if (it == documented.end()) {
      ADD_FAILURE() << name << " is not in docs/game-page.md";
      continue;
    }
    EXPECT_EQ(it->second, row) << name;
  }
  // The loop above misses commands that only the document has, so the comparison is made the other
  // way too.
  for (const auto& [name, row] : documented)
    EXPECT_TRUE(dispatched.count(name)) << name << " is documented but not dispatched";
}

}  // namespace
}  // namespace tobble::testing
