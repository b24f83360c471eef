/*
 * Points the log at its file, bounds that file's size and count once the settings are loaded, and
 * reports a failed start whichever outputs are open.
 */
#include "log_file.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/brand.h"
#include "base/config_error.h"
#include "base/log.h"
#include "platform/app_settings.h"

namespace tobble {

void OpenLog(const std::string& option_log) {
  if (!option_log.empty()) {
    if (!Log::SetFile(option_log)) throw ConfigError("cannot write the log file " + option_log);
  } else {
    const std::filesystem::path file = AppPaths::DefaultLogFile();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (!Log::SetFile(file.string())) {
      std::fprintf(stderr, "tobble: cannot write the log file %s; the log goes to stderr\n",
                   file.c_str());
      // Returning here skips the terminal check below, which could turn off stderr, the only
      // output left.
      return;
    }
  }
  Log::SetStderrEnabled(isatty(STDERR_FILENO) == 1);
}

void ApplyLogLimits(const AppSettings& settings) {
  LogRotation limits;
  // Widened before multiplying: from 2097152 KiB on, the product no longer fits a 32-bit int.
  limits.max_bytes = static_cast<std::uint64_t>(settings.GetInt("logFileKiB", 4096)) * 1024;
  limits.files = settings.GetInt("logFileCount", 4);
  Log::SetRotation(limits);
}

void LogStartFailure(const std::string& what) {
  if (Log::WritesToFile()) Log::Error(std::string(brand::kProgram) + ": " + what);
  // With a file but no stderr output both statements run; with both on, the log has already
  // reached each.
  if (!Log::WritesToFile() || !Log::WritesToStderr())
    std::fprintf(stderr, "%s: %s\n", brand::kProgram, what.c_str());
}

}  // namespace tobble
