#include "support/test_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tobble::testing {
namespace {

// Below the kernel's ephemeral range (32768 and up by default) and above the usual services.
constexpr int kFirstPort = 20000;
constexpr int kPorts = 12000;
constexpr int kTries = 200;

enum class Hold { held, taken, absent };

// Binds `port` on one loopback address without SO_REUSEADDR, so that any socket there (held by
// another test, listening, or a connection in TIME_WAIT) makes it fail; then marks the socket
// SO_REUSEADDR so that a listener that asks for the same can bind beside it.
Hold HoldOn(int family, int port, UniqueFd* out) {
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return family == AF_INET6 ? Hold::absent : Hold::taken;
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    int one = 1;
    setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    if (family == AF_INET6 && (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT))
      return Hold::absent;
    return Hold::taken;
  }
  int one = 1;
  if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return Hold::taken;
  *out = std::move(fd);
  return Hold::held;
}

uint32_t Fnv1a(std::string_view text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

std::string RunningTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "";
}

TestPort::TestPort() : TestPort(RunningTestName()) {}

TestPort::TestPort(std::string_view key) {
  const int start = static_cast<int>(Fnv1a(key) % kPorts);
  for (int i = 0; i < kTries; ++i) {
    const int port = kFirstPort + (start + i) % kPorts;
    std::vector<UniqueFd> held(1);
    if (HoldOn(AF_INET, port, &held[0]) != Hold::held) continue;
    UniqueFd v6;
    Hold six = HoldOn(AF_INET6, port, &v6);
    if (six == Hold::taken) continue;
    if (six == Hold::held) held.push_back(std::move(v6));
    port_ = port;
    held_ = std::move(held);
    return;
  }
  throw std::runtime_error("no free loopback port for " + std::string(key) + " among " +
                           std::to_string(kTries) + " tried from " +
                           std::to_string(kFirstPort + start));
}

}  // namespace tobble::testing
