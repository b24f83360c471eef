// The listener against clients that misbehave or come in numbers: time-outs, the connection cap,
// descriptors given back, a burst of connects.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "listener_fixture.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

using listener::Reply;
using listener::Request;
using listener::Response;
using Clock = std::chrono::steady_clock;

using ListenerLoadTest = ListenerFixture;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(ListenerLoadTest, AStalledHeadAndAnUnreadAnswerAreDroppedWhileOthersAreServed) {
  TempDir dir;
  const std::size_t big = 5 * 1024 * 1024;
  WriteFile(dir / "big.bin", std::string(big, 'x'));
  listener::Limits limits;
  limits.headTimeout = std::chrono::milliseconds(3000);
  limits.writeTimeout = std::chrono::milliseconds(3000);
  Serve(
      [&](const Request& request, Reply reply) {
        if (request.target != "/big")
          return std::move(reply).Send(Response::Text(200, std::string(request.target)));
        int fd = ::open((dir / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
        std::move(reply).Send(Response::File(200, UniqueFd(fd), big, "x/y"));
      },
      limits);
  RawClient stalled(port());
  stalled.Send("GET /stalled HTTP/1.1\r\nHost: loc");  // and nothing more
  RawClient unread(port());
  int small = 4096;
  setsockopt(unread.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  unread.Send(Get("/big"));  // and never reads
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto start = Clock::now();
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(Fetch(port(), Get("/n" + std::to_string(i))).body, "/n" + std::to_string(i));
  EXPECT_LT(SecondsSince(start), 2.0);  // none of them waited for the two above

  EXPECT_TRUE(stalled.ClosedWithin(10));
  EXPECT_TRUE(Drained(10));  // the unread answer's connection too
  EXPECT_EQ(LogCount("its request did not arrive in time"), 1);
  EXPECT_EQ(LogCount("it did not read its answer"), 1);
}

// A head that arrives whole at once is parsed without a wait, and its body still comes under the
// head's deadline: a body that stops short is dropped, pipelined or on a fresh connection.
TEST_F(ListenerLoadTest, ABodyThatStopsShortAfterAWholeHeadIsDroppedInTime) {
  listener::Limits limits;
  limits.headTimeout = std::chrono::milliseconds(500);
  Serve(Echo(), limits);
  const std::string stalled = "POST /body HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc";
  RawClient fresh(port());
  ASSERT_TRUE(fresh.Send(stalled));
  RawClient pipelined(port());
  ASSERT_TRUE(pipelined.Send(Get("/first", true) + stalled));
  auto first = pipelined.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "saw /first");
  const auto start = Clock::now();
  EXPECT_TRUE(fresh.ClosedWithin(10));
  EXPECT_TRUE(pipelined.ClosedWithin(10));
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_EQ(LogCount("its request did not arrive in time"), 2);
}

TEST_F(ListenerLoadTest, AboveTheCapTheLongestIdleConnectionIsClosedFirst) {
  listener::Limits limits;
  limits.maxConnections = 4;
  Serve(Echo(), limits);
  std::vector<RawClient> idle;
  for (int i = 0; i < 4; ++i) {
    idle.emplace_back(port());
    idle.back().Send(Get("/i" + std::to_string(i), true));
    ASSERT_TRUE(idle.back().Read());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Fetch(port(), Get("/fifth")).body, "saw /fifth");
  EXPECT_TRUE(idle[0].ClosedWithin(5));
  for (int i = 1; i < 4; ++i) {
    ASSERT_TRUE(idle[i].Send(Get("/again", true)));
    auto answer = idle[i].Read();
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->body, "saw /again");
  }
  EXPECT_EQ(LogCount("closed the longest idle connection"), 1);
}

// Clients that send their heads a byte at a time are never idle; at the cap the connection that
// has waited longest for its request makes room, idle or with its head still arriving.
TEST_F(ListenerLoadTest, AtTheCapTheLongestWaitingIdleOrHalfSentConnectionIsClosed) {
  listener::Limits limits;
  limits.maxConnections = 4;
  Serve(Echo(), limits);
  auto settle_at = [&](std::size_t count) {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (server_->Connections() != count && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return server_->Connections() == count;
  };
  std::vector<RawClient> slow;
  auto add_slow = [&] {
    slow.emplace_back(port());
    ASSERT_TRUE(slow.back().Send("GET /slow HTTP/1.1\r\nHo"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // read before the next comes
  };
  RawClient idle(port());
  ASSERT_TRUE(idle.Send(Get("/idle", true)));
  ASSERT_TRUE(idle.Read());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int i = 0; i < 3; ++i) add_slow();
  ASSERT_TRUE(settle_at(4));

  EXPECT_EQ(Fetch(port(), Get("/first")).body, "saw /first");
  EXPECT_TRUE(idle.ClosedWithin(5)) << "idle since before the heads began";
  ASSERT_TRUE(settle_at(3));
  add_slow();
  ASSERT_TRUE(settle_at(4));

  EXPECT_EQ(Fetch(port(), Get("/second")).body, "saw /second");
  EXPECT_TRUE(slow[0].ClosedWithin(5)) << "the oldest head goes next";
  for (std::size_t i = 1; i < slow.size(); ++i) EXPECT_FALSE(slow[i].ClosedWithin(0.1)) << i;
  EXPECT_EQ(LogCount("closed the longest idle connection"), 1);
  EXPECT_EQ(LogCount("whose request head has been arriving longest"), 1);
}

TEST_F(ListenerLoadTest, ManyRoundsAndHalfSentHeadsGiveBackEveryDescriptor) {
  Serve(Echo());
  int before = OpenDescriptors();
  // Keep-alive requests whose client closes after the answer: the server must close too.
  for (int i = 0; i < 20000; ++i) {
    RawClient client(port());
    ASSERT_TRUE(client.valid()) << i;
    client.Send(Get("/r", true));
    ASSERT_TRUE(client.Read()) << i;
  }
  for (int i = 0; i < 1000; ++i) {
    RawClient client(port());
    client.Send("GET /half HTTP/1.1\r\nHo");
  }
  // Clients still in the listen backlog are accepted (and closed) after the count first reads
  // zero, so wait for the descriptors themselves; a leaked one never comes back.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(Drained(20) && OpenDescriptors() == before) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(Fetch(port(), Get("/still")).body, "saw /still");
}

TEST_F(ListenerLoadTest, ABurstOfThreeHundredConnectsIsTakenAtOnce) {
  Serve(Echo());
  constexpr int kClients = 300;
  std::vector<int> fds;
  std::vector<double> connected(kClients, -1);
  auto start = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fds.push_back(fd);
  }
  // A connect the backlog could not hold is retried by the system after a second or more.
  int open = kClients;
  while (open > 0 && SecondsSince(start) < 10) {
    std::vector<pollfd> polls;
    for (int i = 0; i < kClients; ++i)
      if (connected[i] < 0) polls.push_back({fds[i], POLLOUT, 0});
    poll(polls.data(), polls.size(), 100);
    for (auto& p : polls) {
      if (!(p.revents & POLLOUT)) continue;
      for (int i = 0; i < kClients; ++i)
        if (fds[i] == p.fd) connected[i] = SecondsSince(start);
      --open;
    }
  }
  for (int i = 0; i < kClients; ++i) {
    EXPECT_GE(connected[i], 0) << i;
    EXPECT_LT(connected[i], 1.0) << i;
  }
  std::string request = Get("/burst");
  for (int fd : fds) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  int answered = 0;
  for (int fd : fds) {
    fcntl(fd, F_SETFL, 0);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[512];
    answered += recv(fd, buffer, sizeof buffer, 0) > 0;
    close(fd);
  }
  EXPECT_EQ(answered, kClients);
}

}  // namespace
}  // namespace tobble::testing
