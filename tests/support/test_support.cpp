/*
 * Gives tests a temporary folder, a record of log lines, file access and a way to run a program to
 * its end. TempDir and LogCapture undo their setup in their destructors. LogCapture's listener and
 * its readers share lines_ under one mutex.
 */
#include "support/test_support.h"
#include "base/threading/mutex.h"

#include <glib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace tobble::testing {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("tobble-test-" + std::to_string(rd()) + std::to_string(rd()));
    // Returns false when the name already exists, and the loop then draws another, so two objects
    // never share a folder.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      break;
    }
  }
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

LogCapture::LogCapture() {
  // The listener holds `this`, so it has to be removed before the object goes.
  id_ = Log::AddListener([this](LogLevel level, std::string_view line) {
    MutexLock lock(mutex_);
    lines_.emplace_back(level, std::string(line));
  });
}

LogCapture::~LogCapture() {
  Log::RemoveListener(id_);
}

std::vector<std::string> LogCapture::Lines() const {
  MutexLock lock(mutex_);
  std::vector<std::string> out;
  for (auto& [l, s] : lines_) out.push_back(s);
  return out;
}

std::vector<std::string> LogCapture::Errors() const {
  MutexLock lock(mutex_);
  std::vector<std::string> out;
  for (auto& [l, s] : lines_)
    if (l == LogLevel::Error) out.push_back(s);
  return out;
}

bool LogCapture::Contains(const std::string& text) const {
  // Takes no lock here, since Count() locks the mutex itself.
  return Count(text) > 0;
}

int LogCapture::Count(const std::string& text) const {
  MutexLock lock(mutex_);
  int n = 0;
  for (auto& [l, s] : lines_)
    if (s.find(text) != std::string::npos) ++n;
  return n;
}

void LogCapture::Clear() {
  MutexLock lock(mutex_);
  lines_.clear();
}

// A file that cannot be opened reads as "", so callers can poll for one that does not exist yet.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& data) {
  // A bare file name has no parent, and there is no folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

ProgramRun RunProgram(const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  int status = 0;
  ProgramRun run;
  // Without a search flag, args[0] must be a path, not a name to look up in PATH.
  run.ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                         &err, &status, nullptr);
  // The buffers stay null when the program could not be started.
  run.out = out ? out : "";
  run.err = err ? err : "";
  g_free(out);
  g_free(err);
  // `status` has meaning only if the program ran; after a signal, `exited` is false and `code`
  // keeps its default.
  run.exited = run.ran && WIFEXITED(status);
  if (run.exited) run.code = WEXITSTATUS(status);
  return run;
}

std::filesystem::path SourceDir() {
  const char* v = std::getenv("TOBBLE_SOURCE_DIR");
  return v ? v : ".";
}

std::filesystem::path BinaryDir() {
  const char* v = std::getenv("TOBBLE_BINARY_DIR");
  return v ? v : ".";
}

}  // namespace tobble::testing
