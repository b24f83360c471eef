// docs/server-api.md against the development server: every answer example of the document is
// asked of a fresh server, in the document's order, and must come back with its status and
// exactly its members, each of the example's JSON type. So the two cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http/http_client.h"
#include "support/devserver_fixture.h"
#include "support/markdown_table.h"
#include "support/pump.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

using nlohmann::json;

// A row of the "| Member | Type | ..." table after an answer example: the members it names
// (`a`, `list[].b`) and the type its second cell gives.
struct MemberRow {
  int line = 0;
  std::vector<std::string> names;
  std::string type;
};

// One ```json answer STATUS METHOD PATH [optional=a,b] block, with the body of the
// ```json request METHOD PATH block just before it, if there is one, and its member table.
struct Example {
  int line = 0;
  int status = 0;
  std::string method, path;
  std::set<std::string> optional;
  std::string request_body;
  std::string answer;
  std::vector<MemberRow> members;
};

// The names in backticks of a cell: "`ga_id`, `display_id`" -> {"ga_id", "display_id"}.
std::vector<std::string> Quoted(const std::string& cell) {
  std::vector<std::string> names;
  for (size_t at = cell.find('`'); at != std::string::npos;) {
    const size_t end = cell.find('`', at + 1);
    if (end == std::string::npos) break;
    names.push_back(cell.substr(at + 1, end - at - 1));
    at = cell.find('`', end + 1);
  }
  return names;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::vector<Example> ReadExamples(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<Example> examples;
  std::string pending_request_key, pending_body;
  std::string line;
  // The answer whose member table may come next, and whether its header has been read.
  Example* awaiting_members = nullptr;
  bool in_member_table = false;
  for (int number = 1; std::getline(in, line); ++number) {
    if (awaiting_members && line.rfind("|", 0) == 0) {
      const auto cells = MarkdownCells(line);
      if (!in_member_table) {
        in_member_table = !cells.empty() && cells[0] == "Member";
      } else if (cells.size() >= 2 && cells[0].rfind("---", 0) != 0) {
        awaiting_members->members.push_back({number, Quoted(cells[0]), cells[1]});
      }
      continue;
    }
    if (in_member_table) awaiting_members = nullptr, in_member_table = false;
    if (line.rfind("```json ", 0) != 0) continue;
    awaiting_members = nullptr;
    const auto words = Words(line.substr(3));
    std::string body;
    const int start = number;
    for (std::string inner; std::getline(in, inner) && inner.rfind("```", 0) != 0;) {
      ++number;
      body += inner + "\n";
    }
    ++number;
    if (words.size() == 4 && words[1] == "request") {
      pending_request_key = words[2] + " " + words[3];
      pending_body = body;
      continue;
    }
    if (words.size() < 5 || words[1] != "answer") {
      ADD_FAILURE() << file << ":" << start << ": a json block that is neither request nor answer";
      continue;
    }
    Example e;
    e.line = start;
    e.status = std::stoi(words[2]);
    e.method = words[3];
    e.path = words[4];
    for (size_t i = 5; i < words.size(); ++i) {
      if (words[i].rfind("optional=", 0) != 0) continue;
      std::istringstream names(words[i].substr(9));
      for (std::string n; std::getline(names, n, ',');) e.optional.insert(n);
    }
    if (pending_request_key == e.method + " " + e.path) e.request_body = pending_body;
    pending_request_key.clear();
    e.answer = body;
    examples.push_back(std::move(e));
    awaiting_members = &examples.back();
  }
  return examples;
}

std::string Kind(const json& v) {
  if (v.is_string()) return "text";
  if (v.is_number_integer()) return "whole number";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "true/false";
  if (v.is_array()) return "list";
  if (v.is_object()) return "object";
  return "null";
}

// Where `got` differs in shape from `want`: one text per difference, each naming the member.
void CompareShape(const json& want, const json& got, const std::set<std::string>& optional,
                  const std::string& where, std::vector<std::string>& faults) {
  if (Kind(want) != Kind(got)) {
    faults.push_back(where + ": " + Kind(want) + " in the document, " + Kind(got) +
                     " from the server");
    return;
  }
  if (want.is_object()) {
    for (const auto& [key, value] : want.items()) {
      if (got.contains(key))
        CompareShape(value, got[key], optional, where + "." + key, faults);
      else if (!optional.count(key))
        faults.push_back(where + "." + key + ": in the document, not answered");
    }
    for (const auto& [key, value] : got.items())
      if (!want.contains(key))
        faults.push_back(where + "." + key + ": answered, not in the document");
  } else if (want.is_array() && !want.empty() && !got.empty()) {
    CompareShape(want.front(), got.front(), optional, where + "[0]", faults);
  }
}

// The JSON kind a member table's type names: "text", "whole number (32 bits)", "object of
// texts", ...
std::string KindOfType(const std::string& type) {
  for (const char* kind : {"text", "whole number", "number", "true/false", "list", "object"})
    if (type.rfind(kind, 0) == 0) return kind;
  return "unknown type '" + type + "'";
}

// The member `name` ("a", "list[].b") of `answer`, or null.
json Member(const json& answer, const std::string& name) {
  json at = answer;
  std::istringstream parts(name);
  for (std::string part; std::getline(parts, part, '.');) {
    const bool element = part.size() > 2 && part.compare(part.size() - 2, 2, "[]") == 0;
    if (element) part.resize(part.size() - 2);
    if (!at.is_object() || !at.contains(part)) return nullptr;
    at = at[part];
    if (element) {
      if (!at.is_array() || at.empty()) return nullptr;
      at = at.front();
    }
  }
  return at;
}

HttpResponse Send(const DevServerProcess& server, const Example& e) {
  Async<HttpResponse> op = e.method == "POST" ? HttpClient::Post(server.url() + e.path,
                                                                 e.request_body, "application/json")
                                              : HttpClient::Get(server.url() + e.path);
  EXPECT_TRUE(PumpUntil([&] { return op.Done(); }, 30)) << e.method << " " << e.path;
  return op.Done() ? op.Value() : HttpResponse{};
}

const std::filesystem::path kDoc = SourceDir() / "docs" / "server-api.md";

TEST(ServerApiDoc, EveryAnswerExampleIsWhatTheDevelopmentServerAnswers) {
  const std::vector<Example> examples = ReadExamples(kDoc);
  // The exchanges the shell makes of each server must all be there.
  std::set<std::string> asked;
  for (const auto& e : examples) asked.insert(e.method + " " + e.path.substr(0, e.path.find('?')));
  for (const char* needed :
       {"GET /v2/api/appversion/android", "GET /v2/api/login", "GET /remote-config",
        "POST /push/register", "POST /push/topics", "GET /push/messages", "POST /analytics/events"})
    EXPECT_TRUE(asked.count(needed)) << kDoc << " has no answer example for " << needed;

  // Each member table says what its example shows.
  for (const auto& e : examples) {
    const json want = json::parse(e.answer, nullptr, false);
    for (const auto& row : e.members) {
      EXPECT_FALSE(row.names.empty()) << kDoc << ":" << row.line << ": a row that names no member";
      for (const auto& name : row.names)
        EXPECT_EQ(Kind(Member(want, name)), KindOfType(row.type))
            << kDoc << ":" << row.line << ": `" << name << "` in the table and in the example of "
            << e.method << " " << e.path;
    }
  }

  DevServerProcess server;
  for (const auto& e : examples) {
    SCOPED_TRACE(kDoc.string() + ":" + std::to_string(e.line) + ": " + e.method + " " + e.path);
    const json want = json::parse(e.answer, nullptr, false);
    ASSERT_FALSE(want.is_discarded()) << "the example is not JSON:\n" << e.answer;
    if (!e.request_body.empty()) {
      ASSERT_TRUE(json::accept(e.request_body)) << "the request is not JSON:\n" << e.request_body;
    }
    const HttpResponse r = Send(server, e);
    ASSERT_FALSE(r.connectionError) << r.error;
    EXPECT_EQ(r.status, e.status) << r.text();
    const json got = json::parse(r.text(), nullptr, false);
    std::vector<std::string> faults;
    CompareShape(want, got, e.optional, "answer", faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults) << "\nserver: " << r.text();
  }
}

// The comparison itself: what it must catch, and what it lets through.
TEST(ServerApiDoc, TheShapeComparisonCatchesRenamedRetypedAndMissingMembers) {
  const json want = json::parse(R"({"a": "x", "n": 1, "l": [{"k": true}], "o": "y"})");
  const struct {
    const char* got;
    size_t faults;
  } cases[] = {
      {R"({"a": "other", "n": 7, "l": [{"k": false}], "o": "z"})", 0},
      {R"({"a": "x", "n": 1, "l": [], "o": "y"})", 0},
      {R"({"a": "x", "n": 1, "l": [{"k": true}]})", 0},  // "o" is optional
      {R"({"b": "x", "n": 1, "l": [], "o": "y"})", 2},   // renamed: one missing, one extra
      {R"({"a": "x", "n": "1", "l": [], "o": "y"})", 1},
      {R"({"a": "x", "n": 1.5, "l": [], "o": "y"})", 1},
      {R"({"a": "x", "n": 1, "l": [{"k": 1}], "o": "y"})", 1},
      {R"({"a": "x", "n": 1, "l": [], "o": 2})", 1},
      {R"([1])", 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> faults;
    CompareShape(want, json::parse(c.got), {"o"}, "answer", faults);
    EXPECT_EQ(faults.size(), c.faults) << c.got << ": " << ::testing::PrintToString(faults);
  }
}

}  // namespace
}  // namespace tobble::testing
