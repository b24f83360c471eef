// The listener's reading and answering, against the real thing on an ephemeral port.
#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/threading/mutex.h"
#include "listener_fixture.h"
#include "support/proc_fds.h"
#include "support/test_support.h"
#include "transfer_coding_cases.h"

namespace tobble::testing {
namespace {

using listener::Reply;
using listener::Request;
using listener::Response;

using ListenerTest = ListenerFixture;

TEST_F(ListenerTest, TargetsReachTheHandlerExactlyAsSent) {
  Serve(Echo());
  const char* targets[] = {
      "/app/t%7e.js", "/app/u%41.js", "/a%2fb", "/a%2Fb", "/app/../x", "/%2e%2e/x", "//etc/passwd",
      "/a\\b",        "/A/B?Q=%7E",   "/./x",   "/a//b",  "/x?",       "*",         "/%00",
  };
  for (const char* target : targets) {
    RawAnswer answer = Fetch(port(), Get(target));
    EXPECT_EQ(answer.status, 200) << target;
    EXPECT_EQ(answer.body, std::string("saw ") + target);
  }
  EXPECT_EQ(Targets().size(), std::size(targets));
}

TEST_F(ListenerTest, UnreadableRequestsGet400AndTheirConnectionClosed) {
  Serve(Echo());
  const std::string cases[] = {
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n",
      std::string("GET /a\0b HTTP/1.1\r\nHost: x\r\n\r\n", 30),
      "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET / HTTX/1.1\r\n\r\n",
      "\r\n\r\n\r\n\r\n",
  };
  for (const auto& request : cases) {
    RawClient client(port());
    ASSERT_TRUE(client.Send(request));
    auto answer = client.Read();
    ASSERT_TRUE(answer) << request;
    EXPECT_EQ(answer->status, 400) << request;
    EXPECT_EQ(answer->Header("Connection"), "close");
    EXPECT_TRUE(client.ClosedWithin(5)) << request;
    // Other clients are answered throughout.
    EXPECT_EQ(Fetch(port(), Get("/next")).body, "saw /next");
  }
  EXPECT_TRUE(Targets().size() == std::size(cases));  // only the "/next" requests got through
  EXPECT_EQ(LogCount("answered 400"), static_cast<int>(std::size(cases)));
}

// RFC 9112 6.3: only a final "chunked" frames a request body; a coding the listener cannot
// decode, or a list that does not end in "chunked", gets 400 rather than a body read as none
// (whose bytes would then be parsed as the next request) or handed over still encoded.
TEST_F(ListenerTest, AnyTransferCodingButOneChunkedGets400AndItsBodyIsNeverARequest) {
  std::vector<std::string> bodies;
  Serve([&](const Request& request, Reply reply) {
    {
      MutexLock lock(mutex_);
      targets_.emplace_back(request.target);
      bodies.emplace_back(request.body);
    }
    std::move(reply).Send(Response::Text(200, "saw " + std::string(request.target)));
  });
  int readable = 0;
  for (const auto& c : TransferCodingCases()) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    ASSERT_TRUE(client.Send(PostWithCoding(c, "/post")));
    auto answer = client.Read();
    ASSERT_TRUE(answer);
    if (c.readable) {
      ++readable;
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, "saw /post");
      continue;
    }
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->Header("Connection"), "close");
    EXPECT_TRUE(client.ClosedWithin(5));
  }
  EXPECT_EQ(Targets(), std::vector<std::string>(readable, "/post")) << "nothing was smuggled";
  EXPECT_EQ(LogCount("answered 400") + readable, static_cast<int>(TransferCodingCases().size()));
  MutexLock lock(mutex_);
  for (const auto& body : bodies) EXPECT_EQ(body, SmuggledRequest());
}

// A throw unwinds the handler's Reply before the listener can answer: the answer is still 500
// with the failure's text (not the 503 of a dropped Reply), and the connection ends with it.
TEST_F(ListenerTest, AHandlerThatThrowsGets500WithItsMessageAndItsConnectionClosed) {
  std::promise<Reply> kept;
  Serve([&](const Request& request, Reply reply) {
    const std::string_view target = request.target;
    if (target == "/throw") throw std::runtime_error("no such table");
    if (target == "/throw-holding") {
      Reply held = std::move(reply);
      throw std::runtime_error("failed midway");
    }
    if (target == "/throw-keeping") {
      kept.set_value(std::move(reply));
      throw std::runtime_error("failed after handing its reply on");
    }
    if (target == "/throw-int") throw 7;
    std::move(reply).Send(Response::Text(200, "fine"));
    if (target == "/answer-then-throw") throw std::runtime_error("too late to matter");
  });
  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"/throw", 500, "no such table"},
      {"/throw-holding", 500, "failed midway"},
      {"/throw-keeping", 500, "failed after handing its reply on"},
      {"/throw-int", 500, "an exception of unknown type"},
      {"/answer-then-throw", 200, "fine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RawClient client(port());
    ASSERT_TRUE(client.Send(Get(c.target, true)));
    auto answer = client.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    if (c.status == 500) {
      EXPECT_EQ(answer->Header("Connection"), "close");
      EXPECT_TRUE(client.ClosedWithin(5));
    } else {
      ASSERT_TRUE(client.Send(Get("/next", true)));
      auto next = client.Read();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->body, "fine");
    }
  }
  // The Reply handed on before the throw answers nothing once its request has had its 500.
  auto handed_on = kept.get_future();
  ASSERT_EQ(handed_on.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  handed_on.get().Send(Response::Text(201, "stale"));
  EXPECT_EQ(Fetch(port(), Get("/after")).body, "fine");
  EXPECT_EQ(LogCount("the handler failed"), 5) << ::testing::PrintToString(lines_);
}

// No program this process starts may inherit the listening sockets or a connection: the web
// view's helpers would hold the port after the listener closed it.
TEST_F(ListenerTest, ItsListeningAndAcceptedSocketsAreCloseOnExec) {
  Serve(Echo());
  RawClient client(port());
  ASSERT_TRUE(client.Send(Get("/", true)));
  ASSERT_TRUE(client.Read());
  const auto on_port = TcpSocketsOnPort(port());
  int checked = 0;
  for (const auto& [fd, target] : DescriptorTargets(getpid())) {
    if (fd == client.fd() || !on_port.count(target)) continue;
    ++checked;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd << " (" << target << ")";
  }
  // One listening socket per address, and the accepted connection.
  EXPECT_EQ(checked, static_cast<int>(server_->addresses().size()) + 1);
}

TEST_F(ListenerTest, HeadOverSixteenKiBGets431AndBodiesBeyondTheirLimit413) {
  Serve(Echo());
  std::string big_header = "X-Fill: " + std::string(17 * 1024, 'a') + "\r\n";
  std::string fits = "X-Fill: " + std::string(15 * 1024, 'a') + "\r\n";
  const std::pair<std::string, int> cases[] = {
      {"GET /h HTTP/1.1\r\nHost: x\r\n" + big_header + "\r\n", 431},
      {"GET /" + std::string(17 * 1024, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
      {"GET /h HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + fits + "\r\n", 200},
      {"GET /b HTTP/1.1\r\nHost: x\r\nContent-Length: 10000\r\n\r\n", 413},
      {"GET /b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2710\r\n" +
           std::string(10000, 'b') + "\r\n0\r\n\r\n",
       413},
      {"GET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 100\r\n\r\n" +
           std::string(100, 'b'),
       200},
      {"POST /p HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 10000\r\n\r\n" +
           std::string(10000, 'b'),
       200},
  };
  for (const auto& [request, status] : cases) {
    RawClient client(port());
    client.Send(request);
    auto answer = client.Read();
    ASSERT_TRUE(answer) << request.substr(0, 60);
    EXPECT_EQ(answer->status, status) << request.substr(0, 60);
    EXPECT_TRUE(client.ClosedWithin(5));
  }
  EXPECT_EQ(LogCount("answered 431"), 2);
  EXPECT_EQ(LogCount("answered 413"), 2);
}

TEST_F(ListenerTest, KeepsAliveAnswersPipelinedRequestsInOrderAndEndsOnTheClientsClose) {
  Serve(Echo());
  RawClient client(port());
  ASSERT_TRUE(client.Send(Get("/1", true) + Get("/2", true) + Get("/3", true)));
  for (const char* want : {"saw /1", "saw /2", "saw /3"}) {
    auto answer = client.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, want);
  }
  EXPECT_EQ(server_->Connections(), 1u);
  client.Close();
  EXPECT_TRUE(Drained());
  // HTTP/1.0 without keep-alive closes after its answer; a HEAD gets the length, not the body.
  RawClient old(port());
  old.Send("GET /old HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.Read()->body, "saw /old");
  EXPECT_TRUE(old.ClosedWithin(5));
  RawClient head(port());
  head.Send("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n" + Get("/after", true));
  auto head_answer = head.Read(10, true);
  ASSERT_TRUE(head_answer);
  EXPECT_EQ(head_answer->Header("Content-Length"), "6");
  EXPECT_EQ(head.Read()->body, "saw /after");
  // Every request reached the handler on the one I/O thread, in order.
  auto threads = Threads();
  for (auto id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/1", "/2", "/3", "/old", "/h", "/after"}));
}

// An answer the socket takes at once must not run the next pipelined request inside the
// handler that sent it: that request's parse would replace the one the handler still reads.
TEST_F(ListenerTest, TheNextPipelinedRequestWaitsUntilTheHandlerThatAnsweredHasReturned) {
  int depth = 0;
  int deepest = 0;
  std::vector<std::string> after_send;
  Serve([&](const Request& request, Reply reply) {
    deepest = std::max(deepest, ++depth);
    std::move(reply).Send(Response::Text(200, "saw " + std::string(request.target)));
    {
      MutexLock lock(mutex_);
      after_send.emplace_back(request.target);
    }
    --depth;
  });
  RawClient client(port());
  std::string requests;
  for (int i = 0; i < 12; ++i) requests += Get("/" + std::to_string(i), true);
  ASSERT_TRUE(client.Send(requests));
  for (int i = 0; i < 12; ++i) {
    auto answer = client.Read();
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->body, "saw /" + std::to_string(i));
  }
  // The last handler may still be on its way out after its answer arrived.
  for (int wait = 0; wait < 500; ++wait) {
    {
      MutexLock lock(mutex_);
      if (after_send.size() == 12) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  MutexLock lock(mutex_);
  EXPECT_EQ(deepest, 1);
  ASSERT_EQ(after_send.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(after_send[i], "/" + std::to_string(i));
}

TEST_F(ListenerTest, AReplyCanBeSentLaterFromAnotherThreadAndADroppedOneAnswers503) {
  std::promise<Reply> held;
  Serve([&](const Request& request, Reply reply) {
    if (request.target == "/later") return held.set_value(std::move(reply));
    // "/dropped": the reply goes out of scope unanswered.
  });
  RawClient later(port());
  later.Send(Get("/later"));
  Reply reply = held.get_future().get();
  EXPECT_TRUE(reply.pending());
  std::thread([r = std::move(reply)]() mutable {
    std::move(r).Send(Response::Text(201, "from elsewhere"));
  }).join();
  auto answer = later.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "from elsewhere");
  EXPECT_EQ(Fetch(port(), Get("/dropped")).status, 503);
}

TEST_F(ListenerTest, FilesAreSentFromTheirDescriptorWithTheirLength) {
  TempDir dir;
  std::string content(3 * 1024 * 1024 + 17, 'f');
  for (std::size_t i = 0; i < content.size(); i += 4096)
    content[i] = static_cast<char>('a' + i % 26);
  WriteFile(dir / "big.bin", content);
  Serve([&](const Request&, Reply reply) {
    int fd = ::open((dir / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    std::move(reply).Send(
        Response::File(200, UniqueFd(fd), content.size(), "application/octet-stream"));
  });
  int before = OpenDescriptors();
  RawClient client(port());
  client.Send(Get("/big", true) + Get("/big", true));
  for (int i = 0; i < 2; ++i) {
    auto answer = client.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body.size(), content.size());
    EXPECT_TRUE(answer->body == content);
  }
  client.Close();
  EXPECT_TRUE(Drained());
  EXPECT_EQ(OpenDescriptors(), before);  // the files' descriptors are closed with their answers
}

// A small file is copied into the connection's own buffer and sent with its head: any part of
// it, pipelined answers one after another, and a file that turns out shorter than its announced
// length cuts its connection rather than sending another file's bytes or a short body.
TEST_F(ListenerTest, SmallFilesAreSentWholeFromTheirOffsetAndAShortOneCutsItsConnection) {
  TempDir dir;
  std::string content(16 * 1024, 's');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  WriteFile(dir / "small.bin", content);
  WriteFile(dir / "short.bin", content.substr(0, 100));
  struct Case {
    const char* target;
    const char* file;
    std::uint64_t offset, size;
  };
  const Case cases[] = {
      {"/whole", "small.bin", 0, content.size()},
      {"/part", "small.bin", 1000, 3000},
      {"/tail", "small.bin", content.size() - 1, 1},
      {"/short", "short.bin", 0, 4096},
  };
  Serve([&](const Request& request, Reply reply) {
    for (const Case& c : cases) {
      if (request.target != c.target) continue;
      Response r =
          Response::File(200, UniqueFd(::open((dir / c.file).c_str(), O_RDONLY | O_CLOEXEC)),
                         c.size, "application/octet-stream");
      r.fileOffset = c.offset;
      return std::move(reply).Send(std::move(r));
    }
  });
  const int before = OpenDescriptors();
  RawClient client(port());
  client.Send(Get("/whole", true) + Get("/part", true) + Get("/tail", true) + Get("/whole", true));
  for (const char* target : {"/whole", "/part", "/tail", "/whole"}) {
    auto answer = client.Read();
    ASSERT_TRUE(answer) << target;
    const Case& c = *std::find_if(std::begin(cases), std::end(cases),
                                  [&](const Case& c) { return c.target == std::string(target); });
    EXPECT_EQ(answer->Header("Content-Length"), std::to_string(c.size)) << target;
    EXPECT_TRUE(answer->body == content.substr(c.offset, c.size)) << target;
  }
  client.Close();
  RawClient cut(port());
  cut.Send(Get("/short", true));
  EXPECT_FALSE(cut.Read(5)) << "a short file is no answer";
  EXPECT_TRUE(cut.ClosedWithin(5));
  cut.Close();
  EXPECT_EQ(Fetch(port(), Get("/part")).body, content.substr(1000, 3000));
  EXPECT_TRUE(Drained());
  EXPECT_EQ(OpenDescriptors(), before);
}

// A client that goes away in the middle of a file (a page left while its audio still loads)
// must cost only its connection: sendfile into a reset connection raises SIGPIPE, which would
// end the whole program.
TEST_F(ListenerTest, AClientResettingDuringAFileEndsOnlyItsConnection) {
  TempDir dir;
  WriteFile(dir / "big.bin", std::string(8 * 1024 * 1024, 'b'));
  Serve([&](const Request&, Reply reply) {
    int fd = ::open((dir / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    std::move(reply).Send(
        Response::File(200, UniqueFd(fd), 8 * 1024 * 1024, "application/octet-stream"));
  });
  for (int i = 0; i < 20; ++i) {
    RawClient client(port());
    ASSERT_TRUE(client.Send(Get("/big", true)));
    char some[4096];
    ASSERT_GT(::recv(client.fd(), some, sizeof some, 0), 0);
    if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the sender waits
    linger reset{1, 0};
    ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    client.Close();
  }
  EXPECT_TRUE(Drained());
  EXPECT_EQ(Fetch(port(), Get("/big")).body.size(), 8u * 1024 * 1024);
}

TEST_F(ListenerTest, ListensOnLoopbackOnlyUnlessToldOtherwiseAndATakenPortFailsToStart) {
  Serve(Echo());
  EXPECT_EQ(server_->addresses(), (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(Fetch(port(), Get("/v4")).body, "saw /v4");
  EXPECT_EQ(Fetch(port(), Get("/v6"), true).body, "saw /v6");

  listener::Options taken;
  taken.port = port();
  listener::Listener second(taken, Echo());
  Status refused = second.Start();
  EXPECT_FALSE(refused);
  const std::string& error = refused.error();
  EXPECT_NE(error.find("127.0.0.1 port " + std::to_string(port())), std::string::npos) << error;
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  EXPECT_FALSE(second.running());

  listener::Options every;
  every.addresses = listener::Options::AllInterfaces();
  listener::Listener all(every, Echo());
  Status started = all.Start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(all.addresses(), (std::vector<std::string>{"0.0.0.0", "::"}));
  EXPECT_EQ(Fetch(all.port(), Get("/all")).body, "saw /all");
}

TEST_F(ListenerTest, StopClosesEveryConnectionAndAReplyAfterStopIsHarmless) {
  std::promise<Reply> held;
  Serve([&](const Request&, Reply reply) { held.set_value(std::move(reply)); });
  RawClient waiting(port());
  waiting.Send(Get("/w"));
  Reply reply = held.get_future().get();
  RawClient idle(port());
  server_->Stop();
  EXPECT_FALSE(server_->running());
  EXPECT_TRUE(waiting.ClosedWithin(5));
  EXPECT_TRUE(idle.ClosedWithin(5));
  std::move(reply).Send(Response::Text(200, "too late"));
  EXPECT_FALSE(RawClient(port()).valid());
}

// Between requests the listener's thread sleeps: a loop that kept looking for work would keep a
// core of every player's machine busy for as long as the game runs.
TEST_F(ListenerTest, AnIdleListenerSleepsSoonAfterItsLastAnswer) {
  Serve(Echo());
  RawClient open(port());
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Fetch(port(), Get("/x")).status, 200);
  ASSERT_TRUE(open.Send(Get("/kept-alive", /*keep_alive=*/true)));
  auto answer = open.Read();
  ASSERT_TRUE(answer && answer->status == 200);
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto before = cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(cpu() - before, std::chrono::milliseconds(100))
      << "the process kept working while idle";
}

}  // namespace
}  // namespace tobble::testing
