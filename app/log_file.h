#pragma once

#include <string>

namespace tobble {

class AppSettings;

// Where the log goes: `--log FILE` when given (a file that cannot be opened stops the start
// with ConfigError), otherwise $XDG_STATE_HOME/tobble/tobble.log (one that cannot be made is
// said on stderr and the log stays there). The lines go to stderr as well only when it is a
// terminal: started from a desktop entry it is the journal, which would get each line twice,
// and a caller that reads stderr gets the program's own failure line alone.
void OpenLog(const std::string& option_log);

// The file's limits from the settings: `logFileKiB` (4096) per file, `logFileCount` (4) files.
void ApplyLogLimits(const AppSettings& settings);

// A start that fails before the log's first line: the reason also goes to the log file, and
// to stderr unless the log already put it there.
void LogStartFailure(const std::string& what);

}  // namespace tobble
