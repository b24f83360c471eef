/*
 * Turns each message into one stamped line for stderr and an optional size-rotated file, and
 * passes the message itself to the listeners. All settings, the open file and the listeners sit in
 * one process-wide state behind a mutex. Listeners run after the mutex is released.
 */
#include "base/log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace tobble {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

struct LogState {
  std::mutex mutex;
  std::unique_ptr<std::FILE, FileCloser> file;
  std::string path;
  // Taken from the file's size at opening and raised per line, so no write needs a stat.
  std::uint64_t file_bytes = 0;
  LogRotation rotation;
  bool to_stderr = true;
  int next_id = 1;
  std::map<int, Log::Listener> listeners;
};

// Built on first use, so logging works even during static initialisation.
LogState& State() {
  static LogState state;
  return state;
}

// "e": close-on-exec, so helper processes do not hold the log open.
std::FILE* OpenForAppend(const std::string& path, std::uint64_t* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "ae");
  struct stat st {};
  *bytes = f && ::fstat(fileno(f), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return f;
}

// NAME.(n-1) goes, NAME.k becomes NAME.(k+1), NAME becomes NAME.1, and a fresh NAME is opened.
// With one file the log starts again empty.
void Rotate(LogState& s) {
  // The caller must hold the mutex.
  s.file.reset();
  const int files = std::max(1, s.rotation.files);
  if (files == 1) {
    std::remove(s.path.c_str());
  } else {
    // With 3 files, NAME.2 is removed, NAME.1 becomes NAME.2, then NAME becomes NAME.1. Going from
    // the highest number down keeps a rename from overwriting a file not yet moved.
    std::remove((s.path + "." + std::to_string(files - 1)).c_str());
    for (int k = files - 2; k >= 1; --k)
      std::rename((s.path + "." + std::to_string(k)).c_str(),
                  (s.path + "." + std::to_string(k + 1)).c_str());
    std::rename(s.path.c_str(), (s.path + ".1").c_str());
  }
  // If this open fails, `file` stays null and lines skip the file until SetFile is called again.
  s.file.reset(OpenForAppend(s.path, &s.file_bytes));
}

}  // namespace

std::string Log::TimeStamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // Milliseconds are cut, not rounded: 45999999 ns gives ".045".
  std::snprintf(text + n, sizeof text - n, ".%03ld", now.tv_nsec / 1000000);
  return text;
}

void Log::Info(std::string_view message) {
  Write(LogLevel::Info, message);
}
void Log::Error(std::string_view message) {
  Write(LogLevel::Error, message);
}

void Log::Write(LogLevel level, std::string_view message) {
  auto& s = State();
  // The stamp is taken before the lock, so lines from two threads may land slightly out of time
  // order.
  const std::string line =
      TimeStamp() + (level == LogLevel::Error ? " E " : " I ") + std::string(message) + "\n";
  std::map<int, Listener> listeners;
  {
    std::lock_guard lock(s.mutex);
    if (s.to_stderr) std::fwrite(line.data(), 1, line.size(), stderr);
    // With a limit of 100 and 80 bytes written, a line of 20 still fits and one of 21 rotates. An
    // empty file never rotates, so an oversized line is written whole.
    if (s.file && s.file_bytes > 0 && s.file_bytes + line.size() > s.rotation.max_bytes) Rotate(s);
    if (s.file) {
      std::fwrite(line.data(), 1, line.size(), s.file.get());
      std::fflush(s.file.get());
      s.file_bytes += line.size();
    }
    // Called from a copy without the lock, a listener may itself log or add and remove listeners
    // without deadlock.
    listeners = s.listeners;
  }
  for (auto& [id, listener] : listeners) listener(level, message);
}

bool Log::SetFile(const std::string& path, LogRotation rotation) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.file.reset();
  s.path = path;
  s.rotation = rotation;
  s.file_bytes = 0;
  // An empty path just turns file logging off and counts as success.
  if (path.empty()) return true;
  s.file.reset(OpenForAppend(path, &s.file_bytes));
  return s.file != nullptr;
}

void Log::SetRotation(LogRotation rotation) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  // Applies from the next line written; the open file is not touched here.
  s.rotation = rotation;
}

bool Log::WritesToFile() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return s.file != nullptr;
}

void Log::SetStderrEnabled(bool enabled) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.to_stderr = enabled;
}

bool Log::WritesToStderr() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return s.to_stderr;
}

int Log::AddListener(Listener listener) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  int id = s.next_id++;
  s.listeners.emplace(id, std::move(listener));
  return id;
}

void Log::RemoveListener(int id) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  // A Write that has already copied the list may still call this listener afterwards, so what it
  // uses must outlive such a call.
  s.listeners.erase(id);
}

}  // namespace tobble
