// docs/error-codes.md is the reader's copy of ErrorCode: every named code with its kind, and the
// status-derived codes as rules. C++ cannot list an enum's members, so the header is read as text.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "shell/dialogs/error_code.h"
#include "support/markdown_table.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

struct Code {
  int value = 0;
  std::string kind;  // from the group comment "(Network dialog)"
};

// Every "Name = N," of the ErrorCode enum, in order; a line of the enum that is neither that, a
// comment nor blank fails, so a code written another way is never skipped.
std::map<std::string, Code> HeaderCodes() {
  std::stringstream header(ReadFile(SourceDir() / "src" / "shell" / "dialogs" / "error_code.h"));
  static const std::regex enumerator(R"(^\s*(\w+) = (\d+),\s*(//.*)?$)");
  static const std::regex group_kind(R"(^\s*//.*\((\w+) dialog\))");
  static const std::regex skip(R"(^\s*(//.*)?$)");
  std::map<std::string, Code> codes;
  std::string line, kind;
  bool in_enum = false;
  while (std::getline(header, line)) {
    if (!in_enum) {
      in_enum = line.find("enum : int {") != std::string::npos;
      continue;
    }
    if (line.find("};") != std::string::npos) break;
    std::smatch m;
    if (std::regex_search(line, m, group_kind)) kind = m[1];
    if (std::regex_match(line, m, enumerator)) {
      EXPECT_FALSE(codes.count(m[1])) << "declared twice: " << line;
      codes[m[1]] = {std::stoi(m[2]), kind};
    } else {
      EXPECT_TRUE(std::regex_match(line, skip)) << "cannot read this line of the enum: " << line;
    }
  }
  EXPECT_TRUE(in_enum) << "no 'enum : int {' in error_code.h";
  return codes;
}

// "`0401`, `0500`" -> {401, 500}, each as the dialog shows it (at least four digits).
std::vector<int> ShownCodes(const std::string& cell, const std::string& line) {
  std::vector<int> codes;
  static const std::regex shown("`(\\d{4,})`");
  for (std::sregex_iterator it(cell.begin(), cell.end(), shown), end; it != end; ++it) {
    const std::string digits = (*it)[1];
    const int value = std::stoi(digits);
    EXPECT_TRUE(digits.size() == 4 || digits[0] != '0') << "not as shown: " << line;
    codes.push_back(value);
  }
  EXPECT_FALSE(codes.empty()) << "no code: " << line;
  return codes;
}

struct DocRow {
  std::vector<int> codes;
  std::string second;  // the constant, or the rule
  std::string kind;
  std::string line;
};

// The table rows under each "## " heading of the doc, keyed by heading.
std::map<std::string, std::vector<DocRow>> DocTables() {
  std::stringstream doc(ReadFile(SourceDir() / "docs" / "error-codes.md"));
  std::map<std::string, std::vector<DocRow>> tables;
  std::string line, section;
  while (std::getline(doc, line)) {
    if (line.rfind("## ", 0) == 0) section = line.substr(3);
    if (line.rfind("| `", 0) != 0 || section.empty() || section == "Dialogs without a code")
      continue;
    const auto cells = MarkdownCells(line);
    EXPECT_EQ(cells.size(), 6u) << line;
    if (cells.size() < 6) continue;
    tables[section].push_back({ShownCodes(cells[0], line), cells[1], cells[2], line});
  }
  return tables;
}

std::string Unquoted(const std::string& cell) {
  return cell.size() > 2 && cell.front() == '`' && cell.back() == '`'
             ? cell.substr(1, cell.size() - 2)
             : cell;
}

TEST(ErrorCodeTable, TheDocListsEveryCodeOfTheHeaderWithItsKind) {
  auto header = HeaderCodes();
  // The parse reads the real header: spot checks against the compiled constants.
  ASSERT_TRUE(header.count("OfflineAfterVersionCheck"));
  EXPECT_EQ(header["OfflineAfterVersionCheck"].value, ErrorCode::OfflineAfterVersionCheck);
  EXPECT_EQ(header["RewardedAdNotReady"].value, ErrorCode::RewardedAdNotReady);
  EXPECT_EQ(header["UnreadableContent"].kind, "InitializeError");

  // LoginStatusBase is the login's rule, not a code on screen: it is checked with the rules.
  ASSERT_TRUE(header.count("LoginStatusBase"));
  const int login_base = header["LoginStatusBase"].value;
  EXPECT_EQ(login_base, ErrorCode::LoginStatusBase);
  header.erase("LoginStatusBase");

  const auto tables = DocTables();
  ASSERT_TRUE(tables.count("Codes")) << "no '## Codes' table in docs/error-codes.md";
  std::map<std::string, DocRow> documented;
  std::set<int> named_values;
  for (const auto& row : tables.at("Codes")) {
    EXPECT_EQ(row.codes.size(), 1u) << "one code a row: " << row.line;
    const std::string name = Unquoted(row.second);
    EXPECT_FALSE(documented.count(name)) << "listed twice: " << row.line;
    documented[name] = row;
    named_values.insert(row.codes.front());
  }

  for (const auto& [name, code] : header) {
    auto it = documented.find(name);
    if (it == documented.end()) {
      ADD_FAILURE() << "ErrorCode::" << name << " = " << code.value
                    << " is not in docs/error-codes.md";
      continue;
    }
    EXPECT_EQ(it->second.codes.front(), code.value)
        << "ErrorCode::" << name << ": " << it->second.line;
    EXPECT_EQ(Unquoted(it->second.kind), code.kind)
        << "ErrorCode::" << name << ": " << it->second.line;
  }
  for (const auto& [name, row] : documented)
    EXPECT_TRUE(header.count(name))
        << name << " is documented but not in error_code.h: " << row.line;

  // The status-derived codes: the version check's status as itself, the login's above the base.
  ASSERT_TRUE(tables.count("Codes from a server status"));
  std::map<std::string, std::vector<int>> rules;
  for (const auto& row : tables.at("Codes from a server status")) {
    EXPECT_EQ(Unquoted(row.kind), "Network") << row.line;
    rules[row.second] = row.codes;
    for (int code : row.codes)
      EXPECT_FALSE(named_values.count(code)) << code << " is both a named and a status code";
  }
  ASSERT_TRUE(rules.count("the status itself"));
  EXPECT_EQ(rules["the status itself"], (std::vector<int>{401, 500}));
  ASSERT_TRUE(rules.count("`LoginStatusBase` + status"));
  EXPECT_EQ(rules["`LoginStatusBase` + status"],
            (std::vector<int>{login_base + 401, login_base + 500}));
  EXPECT_EQ(rules.size(), 2u);
}

}  // namespace
}  // namespace tobble::testing
