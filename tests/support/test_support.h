#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/threading/mutex.h"

namespace tobble::testing {

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Records every log line written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  std::vector<std::string> Errors() const;
  bool Contains(const std::string& text) const;
  int Count(const std::string& text) const;
  void Clear();

 private:
  mutable Mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> lines_;
  int id_;
};

// A program run to its end (args[0] is its path) with its output captured.
struct ProgramRun {
  bool ran = false;     // it started
  bool exited = false;  // it ended by itself, with `code`
  int code = -1;
  std::string out, err;
};
ProgramRun RunProgram(const std::vector<std::string>& args);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& data);
// The repository's source folder and the build folder (set by CTest).
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

}  // namespace tobble::testing
