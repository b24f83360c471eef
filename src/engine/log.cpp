/*
 * Sends each message to stderr, an optional file and the registered listeners. Info() and Error()
 * go through Write(), which does the output under one mutex and then calls a copy of the listener
 * map. One process-wide LogState holds the sinks, so settings changed on one thread apply to
 * messages written later on any other.
 */
#include "engine/log.h"

#include <cstdio>
#include <map>
#include <memory>

#include "engine/mutex.h"

namespace tobble {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

struct LogState {
  Mutex mutex;
  std::unique_ptr<std::FILE, FileCloser> file TOBBLE_GUARDED_BY(mutex);
  bool to_stderr TOBBLE_GUARDED_BY(mutex) = true;
  int next_id TOBBLE_GUARDED_BY(mutex) = 1;
  std::map<int, Log::Listener> listeners TOBBLE_GUARDED_BY(mutex);
};

// Built on the first call, so a message logged while other statics are still being constructed
// finds a ready state.
LogState& State() {
  static LogState state;
  return state;
}

}  // namespace

void Log::Info(std::string_view message) {
  Write(LogLevel::Info, message);
}
void Log::Error(std::string_view message) {
  Write(LogLevel::Error, message);
}

void Log::Write(LogLevel level, std::string_view message) {
  auto& s = State();
  std::map<int, Listener> listeners;
  {
    MutexLock lock(s.mutex);
    const char* prefix = level == LogLevel::Error ? "E " : "I ";
    if (s.to_stderr) {
      std::fprintf(stderr, "%s%.*s\n", prefix, static_cast<int>(message.size()), message.data());
    }
    if (s.file) {
      std::fprintf(s.file.get(), "%s%.*s\n", prefix, static_cast<int>(message.size()),
                   message.data());
      // Flushed line by line, so what was logged is out of the stdio buffer if the process then
      // dies.
      std::fflush(s.file.get());
    }
    listeners = s.listeners;
  }
  // Called after the lock is released, so a listener may itself log or remove listeners without
  // waiting for a mutex its own thread holds.
  for (auto& [id, listener] : listeners) listener(level, message);
}

bool Log::SetFile(const std::string& path) {
  auto& s = State();
  MutexLock lock(s.mutex);
  // The old file is closed first, so a failed open leaves no log file at all, and an empty path
  // simply turns file logging off.
  s.file.reset();
  if (path.empty()) return true;
  s.file.reset(std::fopen(path.c_str(), "ae"));  // "e": close-on-exec, kept from helpers
  return s.file != nullptr;
}

void Log::SetStderrEnabled(bool enabled) {
  auto& s = State();
  MutexLock lock(s.mutex);
  s.to_stderr = enabled;
}

int Log::AddListener(Listener listener) {
  auto& s = State();
  MutexLock lock(s.mutex);
  int id = s.next_id++;
  s.listeners.emplace(id, std::move(listener));
  return id;
}

void Log::RemoveListener(int id) {
  auto& s = State();
  MutexLock lock(s.mutex);
  s.listeners.erase(id);
}

}  // namespace tobble
