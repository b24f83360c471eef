#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tobble::testing {

// How a child process ended.
struct ExitStatus {
  bool exited = false;  // false: killed by a signal, or still running at the deadline
  int code = -1;        // exit code when `exited`
  int signal = 0;       // the signal that ended it, if any
};

// A program run with its standard output and error captured in files of `dir`.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& dir,
               const std::map<std::string, std::optional<std::string>>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal) const;
  // Waits for the end; past `deadline_s` the child is killed and reported as not exited.
  ExitStatus Wait(double deadline_s = 60);
  bool Running();
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::filesystem::path out_, err_;
};

// Polls until `file` holds `text` or the child ends; false when it never appeared.
bool WaitForText(ChildProcess& child, const std::filesystem::path& file, const std::string& text,
                 double deadline_s = 60);

// A loopback TCP port that was free a moment ago.
int FreeLoopbackPort();

}  // namespace tobble::testing
