#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tobble {

enum class LogLevel { Info, Error };

// How large the log file may grow: past `max_bytes` it becomes NAME.1 (NAME.1 becomes NAME.2,
// and so on), and the oldest of `files` (the log and its older copies) goes.
struct LogRotation {
  std::uint64_t max_bytes = 4u << 20;
  int files = 4;
};

// The engine's log: one line per message, "2026-05-04 13:02:07.415 E text" (local time with
// milliseconds, I or E), to stderr and optionally to a rotated file. Listeners let tests (and the
// boot report) see every message as it is written, without the time and level.
class Log {
 public:
  using Listener = std::function<void(LogLevel, std::string_view)>;

  static void Info(std::string_view message);
  static void Error(std::string_view message);
  static void Write(LogLevel level, std::string_view message);

  // Appends every line to `path` as well, rotated by `rotation`; an empty path stops writing to
  // a file. Returns false (and writes to no file) when the file cannot be opened.
  static bool SetFile(const std::string& path, LogRotation rotation = {});
  // Changes the limits of the file being written (the next line applies them).
  static void SetRotation(LogRotation rotation);
  static bool WritesToFile();
  static void SetStderrEnabled(bool enabled);
  static bool WritesToStderr();

  // "2026-05-04 13:02:07.415": now, in local time.
  static std::string TimeStamp();

  static int AddListener(Listener listener);
  static void RemoveListener(int id);
};

}  // namespace tobble
