#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tobble {

enum class LogLevel { Info, Error };

// The engine's log: one plain line per message, to stderr and optionally to a file.
// Listeners let tests (and the boot report) see every line as it is written.
class Log {
 public:
  using Listener = std::function<void(LogLevel, std::string_view)>;

  static void Info(std::string_view message);
  static void Error(std::string_view message);
  static void Write(LogLevel level, std::string_view message);

  // Appends every line to `path` as well; an empty path stops writing to a file.
  // Returns false when the file cannot be opened.
  static bool SetFile(const std::string& path);
  static void SetStderrEnabled(bool enabled);

  static int AddListener(Listener listener);
  static void RemoveListener(int id);
};

}  // namespace tobble
