/*
 * Parses the text files and links of Linux's /proc. DescriptorTargets() and TcpSocketsOnPort()
 * both write a socket as "socket:[inode]", so their results can be compared to find which process
 * holds a connection. Descendants() records each process's parent through ParentOf() and then
 * walks down from the given pid.
 */
#include "support/proc_fds.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kListen = "0A";  // TCP_LISTEN in /proc/net/tcp's "st" column

// "0100007F:C350" → 50000
int PortOf(const std::string& address) {
  auto colon = address.rfind(':');
  // -1 equals no real port, so such an address matches nothing.
  if (colon == std::string::npos) return -1;
  return static_cast<int>(std::stoul(address.substr(colon + 1), nullptr, 16));
}

pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
  auto close = stat.rfind(')');
  // A process that has gone reads as empty text and gives -1. For "12 (a) b) S 7" the last ')'
  // leads to parent 7.
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

}  // namespace

std::map<int, std::string> DescriptorTargets(pid_t pid) {
  std::map<int, std::string> targets;
  std::error_code ec;
  // With `ec`, a process that cannot be read gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = fs::read_symlink(entry.path(), ec);
    if (ec) continue;  // closed meanwhile
    targets[std::stoi(entry.path().filename().string())] = target.string();
  }
  return targets;
}

std::set<std::string> TcpSocketsOnPort(int port, bool listening_only) {
  std::set<std::string> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode;
      // Inode 0 means that no descriptor owns the socket, as with a connection in TIME_WAIT.
      if (inode.empty() || inode == "0") continue;
      if (listening_only && state != kListen) continue;
      // A connection within this machine has a row for each end, one with the port as local and
      // one as remote; both are kept unless only listeners are wanted.
      if (PortOf(local) == port || (!listening_only && PortOf(remote) == port))
        sockets.insert("socket:[" + inode + "]");
    }
  }
  return sockets;
}

std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> all;
  std::vector<std::pair<pid_t, pid_t>> parents;  // (process, its parent)
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Skips entries that are not processes, such as "self" and "net".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t child = std::stoi(name);
    parents.emplace_back(child, ParentOf(child));
  }
  // Walks the recorded pairs, not /proc again. If 10 started 11 and 11 started 12, asking for 10
  // gives 11 and 12, without 10 itself.
  std::vector<pid_t> frontier = {pid};
  while (!frontier.empty()) {
    pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& [child, its_parent] : parents)
      if (its_parent == parent) {
        all.push_back(child);
        frontier.push_back(child);
      }
  }
  return all;
}

std::string CommandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // The kernel cuts this name to 15 characters; a process that has gone gives "".
  std::getline(in, name);
  return name;
}

}  // namespace tobble::testing
