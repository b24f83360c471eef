/*
 * Speaks HTTP over plain blocking sockets on loopback, so a test sees what the server sent, even
 * when the answer is cut short or nobody listens. Exchange sends a request, splits what comes back
 * at the first blank line into head and body, and takes the status from the head; Reply::Header
 * later searches that stored head. Nothing is dechunked or checked against Content-Length: the
 * body ends where the connection does.
 */
#include "http_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace tobble::testing {
namespace {

struct Socket {
  int fd;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

// Starts at the first line break, which skips the status line, and compares names without regard
// to case. The first match wins, and an absent header gives an empty string.
std::string Reply::Header(const std::string& name) const {
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    std::size_t colon = head.find(':', pos);
    std::size_t end = head.find("\r\n", pos);
    if (colon == std::string::npos || (end != std::string::npos && colon > end)) continue;
    if (colon - pos == name.size() &&
        strncasecmp(head.data() + pos, name.data(), name.size()) == 0) {
      std::size_t start = head.find_first_not_of(' ', colon + 1);
      return head.substr(start, (end == std::string::npos ? head.size() : end) - start);
    }
  }
  return "";
}

Reply Exchange(int port, const std::string& request, bool keep_body) {
  Reply reply;
  Socket s{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) throw std::runtime_error("socket failed");
  timeval timeout{20, 0};
  setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr = Loopback(port);
  if (connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    reply.refused = true;
    return reply;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close on a request it refuses
    sent += static_cast<std::size_t>(n);
  }
  std::string data;
  bool in_body = false;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = recv(s.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the server's close, a negative value a time-out or reset; either way what has
    // arrived so far is kept.
    if (n <= 0) break;
    if (in_body) {
      reply.bodyBytes += static_cast<std::size_t>(n);
      if (keep_body) reply.body.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    data.append(buffer, static_cast<std::size_t>(n));
    // The blank line may be split between two reads, so the search covers everything gathered so
    // far.
    std::size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    in_body = true;
    reply.head = data.substr(0, end);
    std::string rest = data.substr(end + 4);
    reply.bodyBytes = rest.size();
    if (keep_body) reply.body = std::move(rest);
  }
  if (!in_body) return reply;
  std::size_t space = reply.head.find(' ');
  // For "HTTP/1.1 502 Bad Gateway" atoi starts after the first space and stops at the next, giving
  // 502.
  if (space != std::string::npos) reply.status = std::atoi(reply.head.c_str() + space + 1);
  return reply;
}

std::string GetRequest(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

int FreePort() {
  Socket s{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  // With port 0 the system picks a free port, which getsockname reads back below.
  sockaddr_in addr = Loopback(0);
  if (bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot bind a probe port");
  socklen_t len = sizeof addr;
  getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace tobble::testing
