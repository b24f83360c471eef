// The shell's local server in a process limited to 256 descriptors: hit by 400 clients at once
// it must neither abort nor stop accepting on either loopback address; under a flood of clients
// that send their heads a byte at a time, real requests are still served.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "slow_flood.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

// The host, with its stdout read for the port and its stderr kept in a file.
class Host {
 public:
  Host(const std::filesystem::path& root, const std::filesystem::path& log, int nofile,
       int nofile_later = 0) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      FILE* err = std::fopen(log.c_str(), "w");
      if (err) dup2(fileno(err), 2);
      close(out[0]);
      const std::string later = std::to_string(nofile_later);
      execl(LIMITED_HOST, LIMITED_HOST, root.c_str(), std::to_string(nofile).c_str(),
            nofile_later ? later.c_str() : nullptr, nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char c;
    while (text.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) text += c;
    close(out[0]);
    if (text.rfind("listening ", 0) == 0) port_ = std::stoi(text.substr(10));
  }
  ~Host() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  bool Alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The connection cap fits the limit found at the start; here the limit drops below it later,
// so the descriptors themselves run out.
TEST(DescriptorLimitTest, FourHundredClientsUnder256DescriptorsLeaveBothAddressesServing) {
  TempDir dir;
  WriteFile(dir / "cache/index.html", "<p>page</p>");
  Host host(dir / "cache", dir / "host.log", 1024, 256);
  ASSERT_GT(host.port(), 0) << ReadFile(dir / "host.log");

  std::vector<RawClient> clients;
  for (int i = 0; i < 400; ++i) clients.emplace_back(host.port(), /*ipv6=*/i % 2 == 1);
  int answered = 0;
  for (auto& client : clients) {
    if (!client.valid() || !client.Send(Get("/", true))) continue;
  }
  for (auto& client : clients) {
    // An answer, or the connection closed to make room: either way no client hangs for good.
    if (client.valid() && client.Read(5)) ++answered;
  }
  EXPECT_TRUE(host.Alive()) << ReadFile(dir / "host.log");
  EXPECT_GT(answered, 0);
  EXPECT_NE(ReadFile(dir / "host.log").find("cannot accept"), std::string::npos)
      << "the limit was never reached";
  clients.clear();

  // Both addresses take new clients again once the storm is over.
  for (bool ipv6 : {false, true}) {
    RawAnswer answer;
    for (int attempt = 0; attempt < 50 && answer.status != 200; ++attempt) {
      answer = Fetch(host.port(), Get("/"), ipv6);
      if (answer.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(answer.status, 200) << (ipv6 ? "[::1]" : "127.0.0.1");
    EXPECT_EQ(answer.body, "<p>page</p>");
  }
  EXPECT_TRUE(host.Alive());
  EXPECT_NE(ReadFile(dir / "host.log").find("accepting again"), std::string::npos);
}

}  // namespace
}  // namespace tobble::testing

namespace tobble::testing {
namespace {

TEST(DescriptorLimitTest, SixHundredSlowClientsUnder256DescriptorsKeepNoRealRequestOut) {
  TempDir dir;
  WriteFile(dir / "cache/index.html", "<p>page</p>");
  Host host(dir / "cache", dir / "host.log", 256);
  ASSERT_GT(host.port(), 0) << ReadFile(dir / "host.log");

  int served = 0;
  {
    SlowClientFlood flood(host.port(), 600);
    for (int i = 0; i < 60; ++i) {
      RawAnswer answer = Fetch(host.port(), Get("/"));
      served += answer.status == 200 && answer.body == "<p>page</p>";
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  EXPECT_EQ(served, 60);
  EXPECT_TRUE(host.Alive()) << ReadFile(dir / "host.log");
  const std::string log = ReadFile(dir / "host.log");
  EXPECT_NE(log.find("256 descriptors allowed: at most"), std::string::npos) << log;
  EXPECT_NE(log.find("whose request head has been arriving longest"), std::string::npos);
  EXPECT_EQ(log.find("cannot accept"), std::string::npos) << "the descriptors never ran out";
}

}  // namespace
}  // namespace tobble::testing
