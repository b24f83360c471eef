/*
 * Checks two ways in which the development server can hold a client up on purpose: taking a
 * request and staying silent, or sending a response head followed by a body that only drips out.
 * Each test starts its own server process and sets a fault for one endpoint through SetState. The
 * two timing tests do this before they send a raw request over a loopback socket and read for a
 * fixed span. The last test opens no socket and looks only at which fault states the server
 * accepts and reports.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/devserver_fixture.h"

namespace tobble::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A plain socket, so that what the server sends (or does not) is seen byte by byte.
class RawClient {
 public:
  // A failed connect is only remembered in connected_. It shows when Send returns false, so assert
  // on Send before trusting an empty read.
  explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Send(const std::string& text) {
    return connected_ && write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Everything that arrives within `seconds`; `closed` tells whether the server hung up.
  std::string ReadFor(double seconds, bool* closed) {
    std::string got;
    *closed = false;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      // The time left is cut to whole milliseconds, hence the 1 added: with 0.4 ms left the
      // timeout is 1 and not 0, so the loop does not spin through the last fraction.
      if (poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      // Zero means that the peer closed the connection and a negative value that the read failed;
      // both are reported as closed.
      if (n <= 0) {
        *closed = true;
        break;
      }
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

const std::string kVersionRequest =
    "GET /v2/api/appversion/android HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST(DevServerSlowAnswers, HangReadsTheRequestAndNeverAnswers) {
  DevServerProcess server;
  server.SetState({{"faults", {{"appversion", {{"hang", true}}}}}});
  RawClient client(server.port());
  ASSERT_TRUE(client.Send(kVersionRequest));
  bool closed = false;
  EXPECT_EQ(client.ReadFor(1.5, &closed), "");
  // An empty result could also come from a connection closed at once. Only with this check does it
  // show that the request is being held open.
  EXPECT_FALSE(closed);
  EXPECT_NE(server.Log().find("/v2/api/appversion/android 200 2 hang"), std::string::npos)
      << server.Log();
}

TEST(DevServerSlowAnswers, TrickleSendsTheHeadThenABodyThatNeverEnds) {
  DevServerProcess server;
  server.SetState(
      {{"faults", {{"appversion", {{"trickle", true}, {"body", R"({"version":"-"})"}}}}}});
  RawClient client(server.port());
  ASSERT_TRUE(client.Send(kVersionRequest));
  bool closed = false;
  std::string first = client.ReadFor(1.1, &closed);
  ASSERT_FALSE(closed);
  const size_t head_end = first.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << first;
  EXPECT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first;
  EXPECT_NE(first.find("Content-Length: 1000000"), std::string::npos) << first;
  // A byte every 200 ms: a few of the body's bytes, in order, far from the promised length.
  std::string body = first.substr(head_end + 4);
  // At 200 ms a byte, 1.1 s gives about five bytes; 2 to 8 leaves room for uneven timing.
  EXPECT_GE(body.size(), 2u);
  EXPECT_LE(body.size(), 8u);
  // Searching from position 0 only makes this a prefix test.
  EXPECT_EQ(std::string(R"({"version":"-"})").rfind(body, 0), 0u) << body;
  std::string more = client.ReadFor(1.0, &closed);
  EXPECT_FALSE(closed);
  EXPECT_GE(more.size(), 2u) << "still trickling";
  EXPECT_LE(more.size(), 8u);
}

TEST(DevServerSlowAnswers, StallingFaultsExcludeEachOtherAndShowInTheState) {
  DevServerProcess server;
  auto state = server.SetState({{"faults", {{"login", {{"hang", true}}}}}});
  EXPECT_EQ(state["faults"]["login"]["hang"], true);
  EXPECT_EQ(state["faults"]["login"]["trickle"], false);
  EXPECT_THROW(server.SetState({{"faults", {{"login", {{"hang", true}, {"trickle", true}}}}}}),
               std::exception);
  // The number 1 is not accepted in place of true.
  EXPECT_THROW(server.SetState({{"faults", {{"login", {{"trickle", 1}}}}}}), std::exception);
  // Both refused calls leave the first state standing.
  EXPECT_EQ(server.State()["faults"]["login"]["hang"], true);
}

}  // namespace
}  // namespace tobble::testing
