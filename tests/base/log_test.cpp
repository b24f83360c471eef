// The log file's rotation and the form of its lines, in process.
#include "base/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tobble {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Log::SetStderrEnabled(false); }
  void TearDown() override {
    Log::SetFile("");
    Log::SetStderrEnabled(true);
  }
  TempDir dir;
};

TEST_F(LogFileTest, LinesCarryTheLocalTimeWithMillisecondsAndTheLevel) {
  const fs::path file = dir / "a.log";
  ASSERT_TRUE(Log::SetFile(file.string()));
  Log::Info("one");
  Log::Error("two");
  const auto lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} I one)")))
      << lines[0];
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} E two)")))
      << lines[1];
}

// Rows: the limit, the file count and how many numbered lines are written. The files kept are
// the newest lines in order (NAME.2, NAME.1, NAME), each file within the limit.
struct RotationCase {
  std::uint64_t max_bytes;
  int files;
  int lines;
  std::vector<std::string> expected_files;
};

TEST_F(LogFileTest, RotatesAtTheLimitAndKeepsTheNewestFiles) {
  const RotationCase cases[] = {
      {4096, 3, 10, {"a.log"}},
      {300, 3, 10, {"a.log", "a.log.1"}},
      {300, 3, 60, {"a.log", "a.log.1", "a.log.2"}},
      {300, 1, 60, {"a.log"}},
  };
  for (const auto& c : cases) {
    TempDir here;
    const fs::path file = here / "a.log";
    ASSERT_TRUE(Log::SetFile(file.string(), {c.max_bytes, c.files}));
    for (int i = 0; i < c.lines; ++i) Log::Info("line " + std::to_string(i));
    Log::SetFile("");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(here.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected_files) << c.max_bytes << "/" << c.files << "/" << c.lines;
    // Oldest file first: the numbers run on without a gap and end with the last line.
    std::vector<int> numbers;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      const std::string text = ReadFile(here / *it);
      EXPECT_LE(text.size(), c.max_bytes) << *it;
      for (const auto& line : Lines(text))
        numbers.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), c.lines - 1);
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  }
}

// A file that already holds lines is appended to, and its size counts toward the limit.
TEST_F(LogFileTest, AnExistingFileIsAppendedToAndCounted) {
  const fs::path file = dir / "a.log";
  testing::WriteFile(file, std::string(280, 'x') + "\n");
  ASSERT_TRUE(Log::SetFile(file.string(), {300, 2}));
  Log::Info("after");
  Log::SetFile("");
  EXPECT_EQ(ReadFile(dir / "a.log.1"), std::string(280, 'x') + "\n");
  EXPECT_NE(ReadFile(file).find(" I after"), std::string::npos);
}

TEST_F(LogFileTest, AFileThatCannotBeOpenedIsRefused) {
  EXPECT_FALSE(Log::SetFile((dir / "missing" / "a.log").string()));
  EXPECT_FALSE(Log::WritesToFile());
}

}  // namespace
}  // namespace tobble
