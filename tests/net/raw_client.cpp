/*
 * Talks HTTP over a plain blocking socket, so a test decides which bytes go out and when. Bytes
 * received past one answer wait in pending_, which lets several answers be read in turn from one
 * connection. A negative fd_ marks a client that never connected or was closed, and sending on it
 * just returns false.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <utility>

namespace tobble::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait forever"; a deadline already past
// must make it return at once.
int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

// The search starts after the first CRLF, so the status line is never matched. Names compare
// without regard to case, the first match wins, and an absent header gives an empty string.
std::string RawAnswer::Header(std::string_view name) const {
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    std::size_t colon = head.find(':', pos);
    // The last header has no CRLF after it, since Read cuts the head before the blank line; the
    // head's size then ends the line.
    std::size_t end = std::min(head.find("\r\n", pos), head.size());
    if (colon == std::string::npos || colon > end) continue;
    if (colon - pos == name.size() &&
        strncasecmp(head.data() + pos, name.data(), name.size()) == 0) {
      std::size_t start = head.find_first_not_of(' ', colon + 1);
      return head.substr(start, end - start);
    }
  }
  return "";
}

RawClient::RawClient(int port, bool ipv6) {
  fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  int rc;
  if (ipv6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    addr.sin6_addr = in6addr_loopback;
    rc = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) Close();
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
RawClient::RawClient(RawClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

RawClient& RawClient::operator=(RawClient&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

RawClient::~RawClient() {
  Close();
}

void RawClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process. A call may take only part of the bytes, hence the loop.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<RawAnswer> RawClient::Read(double timeout_s, bool no_body) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeout_s));
  RawAnswer answer;
  // npos means the head is not complete yet; afterwards this is the body length, 0 when there is
  // no Content-Length.
  std::size_t need = std::string::npos;
  char buffer[64 * 1024];
  for (;;) {
    if (need == std::string::npos) {
      std::size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        answer.head = pending_.substr(0, end);
        pending_.erase(0, end + 4);
        // In "HTTP/1.1 200 OK" the first space is at index 8, so atoi starts at 9 and stops after
        // 200.
        answer.status = std::atoi(answer.head.c_str() + answer.head.find(' ') + 1);
        std::string length = answer.Header("Content-Length");
        need = length.empty() || no_body ? 0 : std::stoull(length);
      }
    }
    if (need != std::string::npos && pending_.size() >= need) {
      answer.body = pending_.substr(0, need);
      pending_.erase(0, need);
      return answer;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, Remaining(deadline)) <= 0) return std::nullopt;
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

bool RawClient::ClosedWithin(double timeout_s) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeout_s));
  char buffer[64 * 1024];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, Remaining(deadline)) <= 0) return false;
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // A reset counts as closed, just as an orderly end does.
    if (n <= 0) return true;
  }
}

std::string Get(std::string_view target, bool keep_alive) {
  std::string request = "GET ";
  request += target;
  request += " HTTP/1.1\r\nHost: localhost\r\n";
  if (!keep_alive) request += "Connection: close\r\n";
  request += "\r\n";
  return request;
}

RawAnswer Fetch(int port, const std::string& request, bool ipv6) {
  RawClient client(port, ipv6);
  if (!client.valid() || !client.Send(request)) return {};
  return client.Read().value_or(RawAnswer{});
}

// Listing the directory takes a descriptor too, which is counted; it cancels out when two counts
// are compared.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

}  // namespace tobble::testing
