/*
 * Runs a program through fork and execve with its output sent to two files, and follows it through
 * one cached result. Running() reaps the child without blocking and stores its end in status_;
 * Wait() loops on Running(), while Signal() and the destructor look at status_ first, so a reaped
 * pid is not signalled again. WaitForText() polls a file for as long as the child runs, and
 * FreeLoopbackPort() learns a port number from the kernel.
 */
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace tobble::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Exit code 3 becomes {true, 3, 0}; death by SIGKILL becomes {false, -1, 9}.
ExitStatus Decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const std::filesystem::path& dir,
                           const std::map<std::string, std::optional<std::string>>& env)
    : out_(dir / "stdout.txt"), err_(dir / "stderr.txt") {
  std::vector<std::string> argv_storage = {program.string()};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_storage, which must not grow after this loop and must live until
  // execve.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child's environment is ours with the overrides applied, built before the fork.
  std::map<std::string, std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Splits at the first '=', so "A=b=c" is name "A" with value "b=c".
    auto eq = entry.find('=');
    if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    // An empty optional removes the variable; an empty string keeps it, set to nothing.
    if (value)
      environment[name] = *value;
    else
      environment.erase(name);
  }
  std::vector<std::string> env_storage;
  for (const auto& [name, value] : environment) env_storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Made before the fork because building a string may allocate, which the child must not do.
  const std::string out_path = out_.string(), err_path = err_.string();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Child: only async-signal-safe calls until exec.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    // Setup failures end as ordinary exit codes: 126 when a stream cannot be opened, 127 when
    // execve returns.
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd : {in, out, err})
      if (fd > 2) close(fd);  // the program gets its standard streams and nothing more
    // execve does not search PATH, so `program` has to be a usable path.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // Kills and reaps a child nobody waited for, so that neither a process nor a zombie is left.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
}

void ChildProcess::Signal(int signal) const {
  if (!status_) kill(pid_, signal);
}

bool ChildProcess::Running() {
  if (status_) return false;
  int raw = 0;
  // With WNOHANG, waitpid returns 0 while the child runs, which leaves status_ empty.
  if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = Decode(raw);
  return !status_;
}

ExitStatus ChildProcess::Wait(double deadline_s) {
  const auto end = Clock::now() + std::chrono::duration<double>(deadline_s);
  while (Running()) {
    // Checked only after Running(), so a child that has ended keeps its own status even past the
    // deadline.
    if (Clock::now() > end) {
      kill(pid_, SIGKILL);
      int raw = 0;
      waitpid(pid_, &raw, 0);
      status_ = ExitStatus{};  // reported as neither exited nor signalled by the program
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return *status_;
}

std::string ChildProcess::Stdout() const {
  return ReadFile(out_);
}
std::string ChildProcess::Stderr() const {
  return ReadFile(err_);
}

bool WaitForText(ChildProcess& child, const std::filesystem::path& file, const std::string& text,
                 double deadline_s) {
  const auto end = Clock::now() + std::chrono::duration<double>(deadline_s);
  for (;;) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
    // The second read catches text written between the first read and the child's end.
    if (!child.Running() || Clock::now() > end)
      return ReadFile(file).find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel choose; getsockname then tells which port it was.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tobble::testing
