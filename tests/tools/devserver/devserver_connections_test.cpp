// The development server on the raw wire: targets exactly as a client sends them, and the
// descriptors it holds while clients come, go, stop half-way or wait on a stalled answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "support/devserver_fixture.h"
#include "support/test_support.h"
#include "transfer_coding_cases.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

DevServerProcess::Options WithContent(const fs::path& content) {
  DevServerProcess::Options o;
  o.content = content;
  return o;
}

// Polls until the server holds at most `limit` descriptors; the last count seen.
int SettlesAtMost(const DevServerProcess& server, int limit, double seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int open = server.OpenDescriptors();
  while (open > limit && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    open = server.OpenDescriptors();
  }
  return open;
}

// Targets that a client library would tidy up before sending, sent as they are: "//" and an
// absolute path, escaped dot segments, escaped slashes, links planted in the folder.
TEST(DevServerRawTargets, NothingOutsideTheContentFolderIsRead) {
  TempDir dir;
  WriteFile(dir / "content" / "index.html", "root");
  WriteFile(dir / "content" / "app" / "game.js", "game");
  WriteFile(dir / "outside" / "secret.txt", "outside");
  fs::create_symlink(dir / "outside" / "secret.txt", dir / "content" / "leak.txt");
  fs::create_symlink(dir / "outside", dir / "content" / "leakdir");
  DevServerProcess server(WithContent(dir / "content"));
  const std::string secret = (dir / "outside" / "secret.txt").string();
  struct Case {
    std::string target;
    int status;
    std::string body;  // checked for 200
  };
  for (const Case& c : std::vector<Case>{
           {"/app/game.js", 200, "game"},
           {"//app/game.js", 200, "game"},
           {"/", 200, "root"},
           {"/" + secret, 404, ""},
           {"//" + secret, 404, ""},
           {"/app/../../outside/secret.txt", 400, ""},
           {"/app/%2e%2e/%2e%2e/outside/secret.txt", 400, ""},
           {"/app/%2E%2E/%2E%2E/outside/secret.txt", 400, ""},
           {"/%2f" + secret.substr(1), 400, ""},
           {"/leak.txt", 404, ""},
           {"/leakdir/secret.txt", 404, ""},
           {"/app/game%00.js", 400, ""},
           {"/app/%zz", 400, ""},
           {"http://127.0.0.1" + secret, 400, ""},
       }) {
    RawAnswer answer = Fetch(server.port(), Get(c.target));
    EXPECT_EQ(answer.status, c.status) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(answer.body, c.body) << c.target;
    }
    EXPECT_EQ(answer.body.find("outside"), std::string::npos) << c.target;
  }
}

// A FIFO in the content folder (as a file, and where a folder's index.html goes) is not
// content: 404 at once, and the server goes on answering and ends on SIGTERM.
TEST(DevServerRawTargets, AFifoInTheContentFolderIsNotServedAndHoldsNothingUp) {
  TempDir dir;
  WriteFile(dir / "content" / "app" / "game.js", "game");
  fs::create_directories(dir / "content" / "pipes");
  ASSERT_EQ(::mkfifo((dir / "content" / "app" / "pipe.js").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "content" / "pipes" / "index.html").c_str(), 0600), 0);
  DevServerProcess server(WithContent(dir / "content"));
  for (const char* target : {"/app/pipe.js", "/pipes/", "/pipes"}) {
    RawClient client(server.port());
    ASSERT_TRUE(client.Send(Get(target)));
    auto answer = client.Read(5);
    ASSERT_TRUE(answer) << target << ": no answer";
    EXPECT_EQ(answer->status, 404) << target;
  }
  EXPECT_EQ(Fetch(server.port(), Get("/app/game.js")).body, "game") << "still serving";
  EXPECT_EQ(server.Stop(), 0);
}

// Keep-alive connections that the client closes, half-sent heads and hung answers whose client
// gives up: every descriptor comes back.
TEST(DevServerDescriptors, StayFlatOverManyConnectRequestCloseRounds) {
  TempDir dir;
  WriteFile(dir / "content" / "app" / "index.html", "page");
  DevServerProcess server(WithContent(dir / "content"));
  // Set first: the fixture's own client keeps its connection open.
  server.SetState({{"faults", {{"login", {{"hang", true}}}}}});
  ASSERT_EQ(Fetch(server.port(), Get("/app/index.html")).status, 200);
  const int start = SettlesAtMost(server, 1 << 20, 0);
  ASSERT_GT(start, 0);

  for (int round = 0; round < 3000; ++round) {
    RawClient client(server.port());
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(client.Send(Get("/app/index.html", true)));
    auto answer = client.Read();
    ASSERT_TRUE(answer) << "round " << round;
    ASSERT_EQ(answer->body, "page");
  }  // each client closes its kept-alive connection
  for (int round = 0; round < 300; ++round) {
    RawClient client(server.port());
    ASSERT_TRUE(client.Send("GET /app/index.html HTTP/1.1\r\nHost: 127"));
  }
  for (int round = 0; round < 50; ++round) {
    RawClient client(server.port());
    ASSERT_TRUE(client.Send(Get("/v2/api/login", true)));
    EXPECT_FALSE(client.Read(0.05));
  }
  EXPECT_LE(SettlesAtMost(server, start), start);
  EXPECT_EQ(Fetch(server.port(), Get("/app/index.html")).body, "page") << "still serving";
}

}  // namespace
}  // namespace tobble::testing

namespace tobble::testing {
namespace {

// The development server stands on the shell's listener: the same table of transfer codings, a
// body never read as a request of its own.
TEST(DevServerTransferCodings, AnyButOneChunkedGets400AndTheConnectionClosed) {
  DevServerProcess server;
  for (const auto& c : TransferCodingCases()) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    ASSERT_TRUE(client.Send(PostWithCoding(c, "/no-such-route")));
    auto answer = client.Read();
    ASSERT_TRUE(answer);
    if (c.readable) {
      EXPECT_NE(answer->status, 400);
      continue;
    }
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->Header("Connection"), "close");
    EXPECT_TRUE(client.ClosedWithin(5));
  }
  EXPECT_NE(server.Log().find("/no-such-route"), std::string::npos) << server.Log();
  EXPECT_EQ(server.Log().find("/smuggled"), std::string::npos) << server.Log();
}

}  // namespace
}  // namespace tobble::testing
