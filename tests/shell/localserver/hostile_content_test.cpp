// The read-through cache in front of a content server that does not behave: answers far longer
// than the fetch limit, and redirects off its own origin.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/threading/mutex.h"
#include "local_server_fixture.h"
#include "net/listener.h"
#include "request_handler_fixture.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// A content server on the listener library that writes raw answers itself, each connection on a
// thread of its own (a flood would otherwise hold the listener's thread).
class HostileServer {
 public:
  using Route = std::function<void(int fd, HostileServer& server)>;

  explicit HostileServer(std::map<std::string, Route> routes)
      : routes_(std::move(routes)),
        listener_({}, [this](const listener::Request& request, listener::Reply reply) {
          auto it = routes_.find(std::string(request.target));
          if (it == routes_.end())
            return std::move(reply).Send(listener::Response::Text(404, "Not Found"));
          Route route = it->second;
          std::move(reply).TakeConnection([this, route](UniqueFd fd) {
            MutexLock lock(mutex_);
            threads_.emplace_back([this, route, fd = std::move(fd)] { route(fd.get(), *this); });
          });
        }) {
    if (Status started = listener_.Start(); !started) throw std::runtime_error(started.error());
  }
  ~HostileServer() {
    listener_.Stop();
    MutexLock lock(mutex_);
    for (auto& t : threads_) t.join();
  }

  int port() const { return listener_.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  static bool Write(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // `head`, then up to `total` body bytes (chunked when asked) until the client stops taking
  // them; the body bytes sent are counted. After `hold_after` bytes it waits for `resume`.
  void Flood(int fd, const std::string& head, std::uint64_t total, bool chunked,
             std::uint64_t hold_after = UINT64_MAX) {
    timeval timeout{5, 0};  // a client that neither reads nor closes ends it too
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (!Write(fd, head)) return;
    const std::string piece(64 * 1024, 'x');
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    for (std::uint64_t sent = 0; sent < total; sent += piece.size()) {
      for (int waited = 0; sent == hold_after && !resume && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (chunked && !Write(fd, size_line)) return;
      if (!Write(fd, piece)) return;
      if (chunked && !Write(fd, "\r\n")) return;
      flooded += piece.size();
    }
    if (chunked) Write(fd, "0\r\n\r\n");
  }

  std::atomic<std::uint64_t> flooded{0};
  std::atomic<bool> resume{false};

 private:
  std::map<std::string, Route> routes_;
  listener::Listener listener_;
  Mutex mutex_;
  std::vector<std::thread> threads_;
};

std::string Answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

HostileServer::Route Redirect(std::function<std::string(HostileServer&)> location) {
  return [location](int fd, HostileServer& server) {
    HostileServer::Write(fd, Answer("302 Found", "Location: " + location(server) + "\r\n", ""));
  };
}

HostileServer::Route File(const std::string& body) {
  return [body](int fd, HostileServer&) { HostileServer::Write(fd, Answer("200 OK", "", body)); };
}

constexpr std::uint64_t kFlood = 256ull << 20;
constexpr std::uint64_t kMiB = 1 << 20;

class HostileContentTest : public RequestHandlerTest {
 public:
  void SetUp() override {}  // the scene is loaded against the hostile server below
  void Start(HostileServer& server) {
    settings.get().Mutable()["fetchLimitMiB"] = 1;
    Load(server.url() + "/");
  }
};

TEST_F(HostileContentTest, AnswersLongerThanTheLimitAreRefusedUnreadAndNotStored) {
  const std::string fits(kMiB - 100, 'f');
  HostileServer server({
      {"/announced.bin",
       [](int fd, HostileServer& s) {
         s.Flood(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", kFlood, false);
       }},
      {"/unannounced.bin",
       [](int fd, HostileServer& s) {
         s.Flood(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kFlood, false);
       }},
      {"/chunked.bin",
       [](int fd, HostileServer& s) {
         s.Flood(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", kFlood, true);
       }},
      {"/fits.bin", File(fits)},
  });
  Start(server);
  for (const char* target : {"/announced.bin", "/unannounced.bin", "/chunked.bin"}) {
    server.flooded = 0;
    Reply reply = Get(target);
    EXPECT_EQ(reply.status, 502) << target;
    EXPECT_FALSE(fs::exists(dirs.cache() / (target + 1))) << target;
    EXPECT_TRUE(log.Contains(std::string(target) + " from the content server is longer than"))
        << target;
    // Reading stopped near the limit: what the server got rid of is what the sockets' buffers
    // hold beyond it, not the flood.
    EXPECT_LT(server.flooded.load(), 64 * kMiB) << target;
  }
  Reply reply = Get("/fits.bin");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(ReadFile(dirs.cache() / "fits.bin"), fits);
  EXPECT_EQ(FilesOf(dirs.cache()), std::set<std::string>{"fits.bin"});
}

long RssAnonKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

// The size of the temporary a fetch writes beneath `dir`, or 0: a hidden name there, or a file
// of no name this process holds open in it.
std::uintmax_t TemporarySize(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().front() == '.' && e.is_regular_file()) return e.file_size();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (target.rfind(dir.string() + "/#", 0) != 0 || !target.ends_with(" (deleted)")) continue;
    struct stat st;
    if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return static_cast<std::uintmax_t>(st.st_size);
  }
  return 0;
}

// A file within the limit goes to disk as it arrives: half of it is there while the other half is
// still to come, and the shell's memory does not grow by it.
TEST_F(HostileContentTest, AFetchedFileIsWrittenAsItArrives) {
  constexpr std::uint64_t kSize = 96 * kMiB;
  HostileServer server({{"/big.bin", [](int fd, HostileServer& s) {
                           s.Flood(fd,
                                   "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) +
                                       "\r\nConnection: close\r\n\r\n",
                                   kSize, false, kSize / 2);
                         }}});
  Load(server.url() + "/");  // the default limit, 256 MiB
  const long before = RssAnonKiB();
  ASSERT_GT(before, 0);
  long peak = before;
  ClientRun client(port, GetRequest("/big.bin"), /*keep_body=*/false);
  EXPECT_TRUE(TickUntil(
      engine, [&] { return TemporarySize(dirs.cache()) == kSize / 2; }, 30))
      << "the first half is on disk: " << TemporarySize(dirs.cache());
  EXPECT_FALSE(fs::exists(dirs.cache() / "big.bin"));  // and not yet under its name
  server.resume = true;
  EXPECT_TRUE(TickUntil(
      engine,
      [&] {
        peak = std::max(peak, RssAnonKiB());
        return client.Done();
      },
      60));
  Reply reply = client.Wait(engine);
  Settle();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.bodyBytes, kSize);
  EXPECT_EQ(fs::file_size(dirs.cache() / "big.bin"), kSize);
  EXPECT_EQ(FilesOf(dirs.cache()), std::set<std::string>{"big.bin"});
#if !defined(__SANITIZE_ADDRESS__)
  // (AddressSanitizer keeps freed pieces in quarantine, so memory is only measured without it.)
  EXPECT_LT(peak - before, 32 * 1024) << "anonymous memory grew by " << (peak - before) << " KiB";
#endif
}

TEST_F(HostileContentTest, RedirectsAreFollowedOnlyWithinTheContentServersOrigin) {
  HostileServer elsewhere({{"/evil.js", File("another server's body")}});
  HostileServer server({
      {"/real.js", File("the server's own body")},
      {"/relative.js", Redirect([](HostileServer&) { return std::string("/real.js"); })},
      {"/absolute.js", Redirect([](HostileServer& s) { return s.url() + "/real.js"; })},
      {"/twice.js", Redirect([](HostileServer&) { return std::string("/relative.js"); })},
      {"/other-port.js", Redirect([&](HostileServer&) { return elsewhere.url() + "/evil.js"; })},
      {"/other-name.js", Redirect([](HostileServer& s) {
         return "http://localhost:" + std::to_string(s.port()) + "/real.js";
       })},
      {"/other-scheme.js", Redirect([](HostileServer& s) {
         return "https://127.0.0.1:" + std::to_string(s.port()) + "/real.js";
       })},
      {"/user.js", Redirect([&](HostileServer& s) {
         return "http://127.0.0.1:" + std::to_string(s.port()) +
                "@127.0.0.1:" + std::to_string(elsewhere.port()) + "/evil.js";
       })},
      {"/loop.js", Redirect([](HostileServer&) { return std::string("/loop.js"); })},
      {"/nowhere.js",
       [](int fd, HostileServer&) {
         HostileServer::Write(fd, Answer("301 Moved Permanently", "", "no location"));
       }},
  });
  Start(server);
  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"/relative.js", 200, "the server's own body"},
      {"/absolute.js", 200, "the server's own body"},
      {"/twice.js", 200, "the server's own body"},
      {"/other-port.js", 502, "Bad Gateway: the content server sent the file elsewhere"},
      {"/other-name.js", 502, "Bad Gateway: the content server sent the file elsewhere"},
      {"/other-scheme.js", 502, "Bad Gateway: the content server sent the file elsewhere"},
      {"/user.js", 502, "Bad Gateway: the content server sent the file elsewhere"},
      {"/loop.js", 502, "Bad Gateway: too many redirects"},
      {"/nowhere.js", 502, "Bad Gateway: the content server sent the file elsewhere"},
  };
  for (const auto& c : cases) {
    Reply reply = Get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(fs::exists(dirs.cache() / (c.target + 1)), c.status == 200) << c.target;
  }
  EXPECT_EQ(ReadFile(dirs.cache() / "relative.js"), "the server's own body");
  EXPECT_EQ(FilesOf(dirs.cache()),
            (std::set<std::string>{"relative.js", "absolute.js", "twice.js"}));
}

}  // namespace
}  // namespace tobble::testing
