/*
 * Pins down the exact text Debugger sends to the log for words, collections, grids and exceptions.
 * Most cases are rows of a table: each pairs a callback with the full list of messages it must
 * produce, and one parameterized test runs the callback under a LogCapture and compares. The
 * exception tests go through Described, which throws, catches and formats inside its own capture.
 * The last test drives the Test component through two engine frames, since its output belongs to
 * its start and not to loading or later frames.
 */
#include "shell/diagnostics/internal/debugger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "shell/diagnostics/register.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

struct Layout {
  std::string name;
  std::function<void()> write;
  std::vector<std::string> messages;  // exactly what reaches the log, in order
};

// googletest finds this by argument-dependent lookup and prints a failing case by its name instead
// of its raw bytes.
void PrintTo(const Layout& c, std::ostream* out) {
  *out << c.name;
}

Grid2D<std::string> FiveRowTable() {
  return {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}};
}

// The first index runs fastest, so a cell holds 1 + i + 3j + 15k: cell (2, 4, 3) holds 1 + 2 + 12
// + 45 = 60. That is also the running number Array3D gives the cell, so a wrong visiting order
// shows up as a number that differs from its value.
Grid3D<int> Cube345() {
  Grid3D<int> cube(3, 5, 4);
  int n = 1;
  for (size_t k = 0; k < 4; ++k)
    for (size_t j = 0; j < 5; ++j)
      for (size_t i = 0; i < 3; ++i) cube(i, j, k) = n++;
  return cube;
}

std::vector<Layout> Layouts() {
  return {
      {"WordsWithBlanks",
       [] {
         Debugger::Log(" ", {"This", "is", "an", "example"});
       },
       {"This is an example"}},
      {"WordsWithoutSeparatorUseLineFeed",
       [] {
         // Passing no separator selects the line feed; it does not join the words directly.
         Debugger::Log(std::nullopt, {"one", "two"});
       },
       {"one\ntwo"}},
      {"ArrayOneEntryPerLine",
       [] {
         Debugger::Array(std::vector<int>{1, 2, 3});
       },
       {"1\n2\n3"}},
      {"CArrayWithSeparator",
       [] {
         const int a[] = {7, 8};
         Debugger::Array("-", a);
       },
       {"7-8"}},
      {"NumbersInShortestForm",
       [] {
         Debugger::Array(", ", std::array<double, 4>{1.5, 2.0, -0.25, 1e21});
       },
       {"1.5, 2, -0.25, 1e+21"}},
      {"ListInListOrder",
       [] {
         Debugger::List(", ", std::list<std::string>{"z", "a", "m"});
       },
       {"z, a, m"}},
      {"DictionaryKeyCommaValue",
       [] {
         Debugger::Dictionary("; ", std::map<int, std::string>{{0, "zero"}, {1, "one"}});
       },
       {"0, zero; 1, one"}},
      {"DictionaryDefaultSeparator",
       [] {
         // std::map iterates in key order, so "e" comes out before "pi" although it is listed
         // second.
         Debugger::Dictionary(std::map<std::string, double>{{"pi", 3.5}, {"e", 2.5}});
       },
       {"e, 2.5\npi, 3.5"}},
      {"TableOfPairsAllFiveRows",
       [] { Debugger::Array2D(" | ", FiveRowTable()); },
       {"a, 1 | b, 2 | c, 3 | d, 4 | e, 5"}},
      {"TableOfThreeColumnsWritesEveryCell",
       [] {
         Debugger::Array2D(Grid2D<int>{{1, 2, 3}, {4, 5, 6}});
       },
       {"1, 2, 3\n4, 5, 6"}},
      {"BracesAreTakenLiterally",
       [] {
         // Elements that look like format placeholders must come through unchanged, so they may
         // not be used as a format string.
         Debugger::Array(std::vector<std::string>{"{0}", "{}", "{name}"});
       },
       {"{0}\n{}\n{name}"}},
      {"EmptyCollectionsWriteEmptyMessages",
       [] {
         // Each of the five calls must still write one message, an empty one; writing nothing
         // would shorten the list and fail the comparison.
         Debugger::Array(std::vector<int>{});
         Debugger::List(std::list<int>{});
         Debugger::Dictionary(std::map<int, int>{});
         Debugger::Array2D(Grid2D<int>{});
         Debugger::Log(" ", {});
       },
       {"", "", "", "", ""}},
      {"EmptyThreeDimensionalArrayStillCounts",
       [] { Debugger::Array3D(Grid3D<int>(0, 2, 2)); },
       {"", "0"}},
      {"SmallCubeThirdIndexOutermost",
       [] {
         // Four cells, numbered with the first index fastest and the third slowest. The count of
         // elements follows as a message of its own, which is why two messages are expected.
         Grid3D<std::string> cube(2, 1, 2);
         cube(0, 0, 0) = "a";
         cube(1, 0, 0) = "b";
         cube(0, 0, 1) = "c";
         cube(1, 0, 1) = "d";
         Debugger::Array3D(" ", cube);
       },
       {"1. [0, 0, 0] =a 2. [1, 0, 0] =b 3. [0, 0, 1] =c 4. [1, 0, 1] =d", "4"}},
      {"QuickLogOfTextAndNumber",
       [] {
         Debugger::QuickLog("plain {text}");
         Debugger::QuickLog(42);
         Debugger::QuickLog(std::string("s"));
       },
       {"plain {text}", "42", "s"}},
  };
}

class DebuggerLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(DebuggerLayout, WritesExactlyTheseMessages) {
  LogCapture log;
  GetParam().write();
  // Comparing the whole list also catches extra messages and a changed order, not just missing
  // text.
  EXPECT_EQ(log.Lines(), GetParam().messages);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Debugger, DebuggerLayout, ::testing::ValuesIn(Layouts()),
                         [](const auto& info) { return info.param.name; });

TEST(DebuggerArray3D, NumbersEveryElementOfA3x5x4Array) {
  LogCapture log;
  Debugger::Array3D(Cube345());
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string& message = lines[0];
  // rfind with position 0 can match only at the start, which makes this a prefix check. The first
  // four entries show the step from the first index to the second.
  EXPECT_EQ(
      message.rfind("1. [0, 0, 0] =1\n2. [1, 0, 0] =2\n3. [2, 0, 0] =3\n4. [0, 1, 0] =4\n", 0), 0u);
  const std::string last = "60. [2, 4, 3] =60";
  ASSERT_GE(message.size(), last.size());
  EXPECT_EQ(message.substr(message.size() - last.size()), last);
  // Sixty entries are joined by 59 line feeds, so none trails the last one.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 59);
  EXPECT_EQ(lines[1], "60");
}

// Returns the one message ExceptionDetails writes for what `thrower` throws. If nothing is thrown,
// or the number of messages is not one, it returns a sentence saying so, and the caller's
// comparison then fails with a readable reason.
std::string Described(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    LogCapture log;
    // std::current_exception yields the exception only while it is being handled, so this call has
    // to stay inside the catch block.
    Debugger::ExceptionDetails(std::current_exception());
    auto lines = log.Lines();
    return lines.size() == 1 ? lines[0] : "wrote " + std::to_string(lines.size()) + " messages";
  }
  return "nothing thrown";
}

TEST(DebuggerExceptionDetails, ListsKindMessageAndSourceInOrder) {
  // Source is expected to be the running program's short name; taking it from glibc keeps the test
  // valid if the binary is renamed.
  const std::string program = program_invocation_short_name;
  EXPECT_EQ(Described([] { throw std::invalid_argument("bad {0} value"); }),
            "std::invalid_argument: bad {0} value\nInnerException: \nMessage: bad {0} value"
            "\nSource: " +
                program + "\nStackTrace: \nTargetSite: ");
}

TEST(DebuggerExceptionDetails, NamesTheCauseOfANestedError) {
  const std::string program = program_invocation_short_name;
  auto thrower = [] {
    try {
      throw std::out_of_range("row 7");
    } catch (...) {
      // throw_with_nested attaches the exception being handled as the cause, so it must be called
      // from within the handler. The cause then shows up twice: after the arrow in the first line
      // and as InnerException.
      std::throw_with_nested(std::runtime_error("table load failed"));
    }
  };
  EXPECT_EQ(Described(thrower),
            "std::runtime_error: table load failed ---> std::out_of_range: row 7"
            "\nInnerException: std::out_of_range: row 7\nMessage: table load failed"
            "\nSource: " +
                program + "\nStackTrace: \nTargetSite: ");
}

TEST(DebuggerExceptionDetails, DescribesAnErrorOfNoStandardType) {
  // An int carries no message and is no std::exception, so the kind is a fixed phrase and the
  // message is empty. Just the beginning is compared.
  EXPECT_EQ(
      Described([] { throw 42; }).rfind("unknown exception\nInnerException: \nMessage: \n", 0), 0u);
}

TEST(DebuggerExceptionDetails, TakesAStandardErrorDirectly) {
  LogCapture log;
  // Takes the exception object itself, without a throw or an exception_ptr.
  Debugger::ExceptionDetails(std::logic_error("direct"));
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(
      log.Lines()[0].rfind("std::logic_error: direct\nInnerException: \nMessage: direct\n", 0), 0u);
}

TEST(TestComponent, WritesEachKindOfCollectionWhenItStarts) {
  ComponentRegistry registry;
  RegisterDiagnosticsComponents(registry);
  Engine engine(std::move(registry));
  engine.LoadSceneJson(
      nlohmann::json::parse(R"({"objects":[{"name":"Demo","components":[{"type":"Test"}]}]})"),
      "demo scene");
  LogCapture log;
  EXPECT_TRUE(log.Lines().empty()) << "nothing is written before the first frame";
  // The first frame starts the component, and all twelve messages must come from it.
  engine.Tick(1.0 / 30);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '\n'), 4) << "five words";
  EXPECT_EQ(lines[1], "1\n2\n3\n4\n5");
  EXPECT_EQ(std::count(lines[3].begin(), lines[3].end(), '\n'), 4) << "five rows";
  EXPECT_EQ(lines[4].rfind("1. [0, 0, 0] =1\n2. [1, 0, 0] =2\n", 0), 0u);
  EXPECT_EQ(lines[5], "60");
  EXPECT_EQ(std::count(lines[6].begin(), lines[6].end(), '\n'), 4) << "five phrases";
  EXPECT_EQ(lines[7],
            "(0.0, 0.0, -1.0) | (0.0, -1.0, 0.0) | (0.0, 0.0, 1.0) | (-1.0, 0.0, 0.0) | "
            "(1.0, 1.0, 1.0) | (1.0, 0.0, 0.0) | (0.0, 1.0, 0.0) | (0.0, 0.0, 0.0)");
  EXPECT_EQ(lines[8], "0, zero; 1, one; 2, two; 3, three; 4, four");
  EXPECT_EQ(lines[10], "42");
  EXPECT_EQ(lines[11], "This is an example");
  // Emptied so that the second frame is judged by its own output alone.
  log.Clear();
  engine.Tick(1.0 / 30);
  EXPECT_TRUE(log.Lines().empty()) << "only its start writes";
}

}  // namespace
}  // namespace tobble::testing
