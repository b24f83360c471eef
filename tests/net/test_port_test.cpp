// The tests' fixed port: the same number at each start within a test, skipped by every other
// holder, and a listener binds it again after its connections closed, as an installed shell's
// does at a restart.
#include "support/test_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "net/listener.h"
#include "raw_client.h"

namespace tobble::testing {
namespace {

// A key no other process uses at the same time, so its number is this test's alone.
std::string OwnKey(const std::string& what) {
  return what + "-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
}

bool PlainBindSucceeds(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

std::unique_ptr<listener::Listener> ListenOn(int port) {
  listener::Options options;
  options.port = port;
  auto server = std::make_unique<listener::Listener>(
      options, [](const listener::Request& request, listener::Reply reply) {
        std::move(reply).Send(listener::Response::Text(200, "saw " + std::string(request.target)));
      });
  Status started = server->Start();
  EXPECT_TRUE(started) << "port " << port << ": " << started.error();
  return server;
}

TEST(TestPort, IsTheTestsOwnNumberBelowTheEphemeralRangeAndHeldAgainstOtherHolders) {
  const std::string key = OwnKey("held");
  int first_port = 0;
  {
    TestPort first(key);
    first_port = first.port();
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    range >> low;
    EXPECT_LT(first_port, low) << "the kernel could hand the port out for port 0";
    EXPECT_GE(first_port, 1024);
    EXPECT_FALSE(PlainBindSucceeds(first_port)) << "another socket could take the held port";
    TestPort second(key);
    EXPECT_NE(second.port(), first_port) << "a second holder skips the held port";
  }
  EXPECT_TRUE(PlainBindSucceeds(first_port)) << "the port is let go with the object";
  EXPECT_EQ(TestPort(key).port(), first_port) << "the same key gives the same port";
  int named_port = 0;
  {
    TestPort named;
    named_port = named.port();
  }
  EXPECT_EQ(TestPort(RunningTestName()).port(), named_port) << "the test's name is the key";
}

TEST(TestPort, AListenerThereAnswersStopsAndListensThereAgainAfterItsConnectionsClosed) {
  TestPort port(OwnKey("listen"));
  for (int start = 1; start <= 3; ++start) {
    auto server = ListenOn(port.port());
    ASSERT_EQ(server->port(), port.port()) << "start " << start;
    // The clients keep their connections, so the listener's side closes first and the port has
    // connections in TIME_WAIT at the next start, as after a real run.
    std::vector<RawClient> clients;
    for (bool ipv6 : {false, true}) {
      RawClient client(port.port(), ipv6);
      if (ipv6 && !client.valid()) continue;  // no ::1 on this machine
      ASSERT_TRUE(client.valid()) << "start " << start;
      ASSERT_TRUE(client.Send(Get("/x", true)));
      auto answer = client.Read();
      ASSERT_TRUE(answer.has_value()) << "start " << start << (ipv6 ? " on ::1" : "");
      EXPECT_EQ(answer->body, "saw /x");
      clients.push_back(std::move(client));
    }
    server->Stop();
    for (auto& client : clients) EXPECT_TRUE(client.ClosedWithin(5)) << "start " << start;
  }
}

}  // namespace
}  // namespace tobble::testing
