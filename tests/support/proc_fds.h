#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tobble::testing {

// What /proc tells of a process's descriptors and of the machine's TCP sockets.

// Descriptor number → its target ("socket:[123]", "/path/file", "anon_inode:[eventfd]", ...).
// Empty when the process is gone or its descriptors cannot be read.
std::map<int, std::string> DescriptorTargets(pid_t pid);
// The TCP sockets (IPv4 and IPv6) whose local or remote port is `port`, as descriptor targets
// ("socket:[inode]"); `listening_only`: only those listening on it.
std::set<std::string> TcpSocketsOnPort(int port, bool listening_only = false);
// Every process below `pid` (children, their children, ...).
std::vector<pid_t> Descendants(pid_t pid);
// The process's command name ("WebKitWebProces", ...).
std::string CommandName(pid_t pid);

}  // namespace tobble::testing
