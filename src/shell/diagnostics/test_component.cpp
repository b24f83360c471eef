/*
 * Writes sample collections through Debugger when the component starts, one call after another, so
 * that their layouts can be compared in the log. The local Vector3 gets there through its stream
 * operator, which ToText falls back on for types that are neither text nor numbers.
 */
#include "shell/diagnostics/internal/test_component.h"

#include <array>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "shell/diagnostics/internal/debugger.h"

namespace tobble {
namespace {

struct Vector3 {
  float x, y, z;
};

std::ostream& operator<<(std::ostream& out, const Vector3& v) {
  // ToText writes a whole number without a fraction, so ".0" is put back: -1 comes as "-1" and
  // leaves as "-1.0", while 0.5 stays "0.5".
  auto one = [](float f) {
    std::string s = ToText(f);
    return s.find('.') == std::string::npos ? s + ".0" : s;
  };
  return out << "(" << one(v.x) << ", " << one(v.y) << ", " << one(v.z) << ")";
}

}  // namespace

void Test::Start() {
  const std::vector<std::string> words = {"apple", "banana", "cherry", "durian", "elderberry"};
  Debugger::Array(words);

  const int integers[] = {1, 2, 3, 4, 5};
  Debugger::Array(integers);

  const std::array<double, 5> decimals = {1.5, 2.25, 3.125, 4.75, 5.5};
  Debugger::Array(", ", decimals);

  const Grid2D<std::string> pairs = {{"red", "apple"},
                                     {"yellow", "banana"},
                                     {"dark red", "cherry"},
                                     {"green", "durian"},
                                     {"purple", "elderberry"}};
  Debugger::Array2D(pairs);

  Grid3D<int> cube(3, 5, 4);
  int n = 1;
  // Filled in the order Array3D walks, i innermost, so each value equals its entry number: cube(0,
  // 1, 0) holds 4 and prints as "4. [0, 1, 0] =4".
  for (size_t k = 0; k < 4; ++k)
    for (size_t j = 0; j < 5; ++j)
      for (size_t i = 0; i < 3; ++i) cube(i, j, k) = n++;
  Debugger::Array3D(cube);

  const std::list<std::string> phrases = {"good morning", "good afternoon", "good evening",
                                          "good night", "see you tomorrow"};
  Debugger::List(phrases);

  const std::vector<Vector3> directions = {{0, 0, -1}, {0, -1, 0}, {0, 0, 1}, {-1, 0, 0},
                                           {1, 1, 1},  {1, 0, 0},  {0, 1, 0}, {0, 0, 0}};
  Debugger::List(" | ", directions);

  const std::map<int, std::string> numbers = {
      {0, "zero"}, {1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}};
  Debugger::Dictionary("; ", numbers);

  Debugger::QuickLog("QuickLog of a text");
  Debugger::QuickLog(42);
  Debugger::Log(" ", {"This", "is", "an", "example"});
}

}  // namespace tobble
