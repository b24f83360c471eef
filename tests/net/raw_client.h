#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tobble::testing {

// One answer as a client saw it.
struct RawAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  std::string Header(std::string_view name) const;
};

// A blocking TCP client to a loopback port, for driving the listener byte by byte.
class RawClient {
 public:
  // Connects to 127.0.0.1 (or [::1]); valid() is false when nothing answers.
  explicit RawClient(int port, bool ipv6 = false);
  RawClient(RawClient&& other) noexcept;
  RawClient& operator=(RawClient&& other) noexcept;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(std::string_view bytes);
  // Reads one answer (its body by Content-Length); nullopt on time-out or a close before it.
  // `no_body`: the answer to a HEAD, whose length names a body that is not sent.
  std::optional<RawAnswer> Read(double timeout_s = 10, bool no_body = false);
  // True when the server closes the connection within the time (what it still sends is read
  // and dropped).
  bool ClosedWithin(double timeout_s);
  void Close();

 private:
  int fd_ = -1;
  std::string pending_;  // bytes read beyond the last answer
};

// "GET <target> HTTP/1.1" with a Host header; "Connection: close" unless `keep_alive`.
std::string Get(std::string_view target, bool keep_alive = false);
// The one answer to `request` on a fresh connection (status 0: none).
RawAnswer Fetch(int port, const std::string& request, bool ipv6 = false);
// Open descriptors of this process.
int OpenDescriptors();

}  // namespace tobble::testing
