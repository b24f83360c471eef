// Cache misses answered while they download, and fetched files checked again, with the real
// listener in front of the real development server as the content server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "local_server_fixture.h"
#include "request_handler_fixture.h"
#include "shell/localserver/internal/request_handler.h"
#include "support/devserver_fixture.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

int ContentRequests(DevServerProcess& server, const std::string& target) {
  int n = 0;
  for (const auto& r : server.Requests())
    if (r.value("target", "") == target) ++n;
  return n;
}

// A file of `size` bytes that no two offsets of a piece share, so a misplaced piece shows.
std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

// A plain HTTP client on a thread of its own that counts what has arrived as it arrives.
class StreamingClient {
 public:
  StreamingClient(int port, std::string request)
      : thread_([this, port, request = std::move(request)] { Run(port, request); }) {}
  ~StreamingClient() { thread_.join(); }

  std::size_t Received() const { return received_; }
  bool Done() const { return done_; }
  // Once Done: what came, head and body.
  const std::string& Bytes() const { return bytes_; }
  std::string Body() const {
    const std::size_t end = bytes_.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes_.substr(end + 4);
  }
  int Status() const { return bytes_.size() > 12 ? std::stoi(bytes_.substr(9, 3)) : 0; }

 private:
  void Run(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
      char buffer[16384];
      for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        bytes_.append(buffer, static_cast<std::size_t>(n));
        received_ = bytes_.size();
      }
    }
    ::close(fd);
    done_ = true;
  }

  std::string bytes_;
  std::atomic<std::size_t> received_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class StreamedMissTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<DevServerProcess>(
        DevServerProcess::Options{{}, content_dir.path(), {}, {}});
  }
  void Load() {
    engine.LoadSceneJson(LocalServerScene(server->url() + "/"), "localserver scene");
    engine.Tick(1.0 / 30);
    ASSERT_TRUE(HTTPServer::Instance().isStarted);
    port = HTTPServer::Instance().BoundPort();
  }
  // Also waits for a fetched file to be stored (its answer can end before).
  Reply Get(const std::string& target) {
    Reply reply = ClientRun(port, GetRequest(target)).Wait(engine);
    Settle();
    return reply;
  }
  void Settle() {
    auto& handler = *engine.Find("RequestHandler")->GetComponent<RequestHandler>();
    EXPECT_TRUE(TickUntil(
        engine, [&] { return handler.PendingDownloads() == 0; }, 10));
  }
  // The content server sends every content file in pieces of `piece` bytes every `every_ms`,
  // and cuts it after `cut_after` bytes when that is 0 or more.
  void Shape(int piece, int every_ms, long long cut_after = -1) {
    server->SetState(
        {{"faults",
          {{"content", {{"paceBytes", piece}, {"paceMs", every_ms}, {"cutAfter", cut_after}}}}}});
  }
  void Unshape() { server->SetState({{"faults", {{"content", nullptr}}}}); }
  bool Temporaries(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dirs.cache()))
      if (e.path().parent_path() == dir &&
          e.path().filename().string().find(".part-") != std::string::npos)
        return true;
    return false;
  }

  TempDir content_dir;
  ScopedContentDirs dirs;
  ScopedAppSettings settings{AppSettings{}};
  std::unique_ptr<DevServerProcess> server;
  LogCapture log;
  Engine engine{LocalServerRegistry()};
  int port = 0;
};

// Two clients ask for a missing file; both have its first bytes while the rest is still on its
// way (the file not yet under its name), a third joins half-way, and all three get it whole from
// one download.
TEST_F(StreamedMissTest, AMissIsAnsweredAsItDownloadsToEveryClientAndCompleteForEach) {
  const std::string body = Pattern(512 * 1024);
  WriteFile(content_dir / "lvl/map.bin", body);
  Shape(16 * 1024, 25);  // about 0.8 s in all
  Load();
  const fs::path stored = dirs.cache() / "lvl/map.bin";
  StreamingClient first(port, GetRequest("/lvl/map.bin"));
  StreamingClient second(port, GetRequest("/lvl/map.bin?v=2"));
  bool early = false;
  ASSERT_TRUE(TickUntil(
      engine,
      [&] {
        if (first.Received() > 64 * 1024 && second.Received() > 64 * 1024) {
          early = !fs::exists(stored) && !first.Done() && !second.Done();
          return true;
        }
        return false;
      },
      20));
  EXPECT_TRUE(early) << "both clients had bytes before the download ended";
  StreamingClient third(port, GetRequest("/lvl/map.bin"));
  ASSERT_TRUE(TickUntil(
      engine, [&] { return first.Done() && second.Done() && third.Done(); }, 30));
  Settle();
  for (const StreamingClient* client : {&first, &second, &third}) {
    EXPECT_EQ(client->Status(), 200);
    EXPECT_TRUE(client->Body() == body) << client->Body().size() << " bytes";
  }
  EXPECT_EQ(ReadFile(stored), body);
  EXPECT_EQ(ContentRequests(*server, "/lvl/map.bin"), 1);
  EXPECT_FALSE(Temporaries(stored.parent_path()));
}

// The content server closes its connection half-way: the clients being sent the file are cut
// short, one waiting for a range gets 502, nothing is left under the file's name or beside it,
// and the next request fetches the file again, whole.
TEST_F(StreamedMissTest, AFetchCutMidBodyLeavesNothingServedAndIsFetchedAgainWhole) {
  const std::string body = Pattern(512 * 1024);
  WriteFile(content_dir / "lvl/cut.bin", body);
  Shape(16 * 1024, 20, 256 * 1024);
  Load();
  const fs::path stored = dirs.cache() / "lvl/cut.bin";
  StreamingClient plain(port, GetRequest("/lvl/cut.bin"));
  std::string ranged = GetRequest("/lvl/cut.bin");
  ranged.insert(ranged.size() - 2, "Range: bytes=0-99\r\n");
  StreamingClient range(port, ranged);
  ASSERT_TRUE(TickUntil(
      engine, [&] { return plain.Done() && range.Done(); }, 20));
  Settle();
  EXPECT_EQ(plain.Status(), 200);
  EXPECT_LT(plain.Body().size(), body.size());
  EXPECT_EQ(plain.Body(), body.substr(0, plain.Body().size()));
  EXPECT_EQ(range.Status(), 502);
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_FALSE(Temporaries(stored.parent_path()));
  EXPECT_TRUE(log.Contains("cannot fetch /lvl/cut.bin"));
  Unshape();
  Reply again = Get("/lvl/cut.bin");
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.body == body);
  EXPECT_EQ(ReadFile(stored), body);
  EXPECT_EQ(ContentRequests(*server, "/lvl/cut.bin"), 2);
}

// A fetched file is answered as stored until the interval has passed; then the content server
// is asked with the validators it sent: a 304 keeps the copy, a changed file replaces it. A new
// content version in the login answer has every fetched file asked about at its next request.
TEST_F(StreamedMissTest, FetchedFilesAreCheckedAgainAfterTheIntervalOrANewContentVersion) {
  settings.get().Mutable()["contentRecheckSeconds"] = 1.5;
  WriteFile(content_dir / "app/level.json", "level one");
  Load();
  auto conditional = [&] {
    int n = 0;
    for (const auto& r : server->Requests()) {
      if (r.value("target", "") != "/app/level.json") continue;
      for (const auto& h : r["headers"])
        if (h[0] == "If-None-Match") ++n;
    }
    return n;
  };
  EXPECT_EQ(Get("/app/level.json").body, "level one");
  WriteFile(content_dir / "app/level.json", "level two");
  EXPECT_EQ(Get("/app/level.json").body, "level one") << "within the interval: as stored";
  EXPECT_EQ(ContentRequests(*server, "/app/level.json"), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_EQ(Get("/app/level.json").body, "level two") << "after it: the changed file";
  EXPECT_EQ(ReadFile(dirs.cache() / "app/level.json"), "level two");
  EXPECT_EQ(conditional(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_EQ(Get("/app/level.json").body, "level two") << "a 304 keeps the copy";
  EXPECT_EQ(ContentRequests(*server, "/app/level.json"), 3);
  EXPECT_EQ(conditional(), 2);
  EXPECT_NE(server->Log().find("GET /app/level.json 304"), std::string::npos);
  // Within a long interval only a new content version sends the request on.
  settings.get().Mutable()["contentRecheckSeconds"] = 3600;
  engine.Tick(1.0 / 30);
  EXPECT_EQ(Get("/app/level.json").body, "level two");
  EXPECT_EQ(ContentRequests(*server, "/app/level.json"), 3);
  // The development server's login answer names the version the shell goes by.
  server->SetState({{"contentVersion", "2"}});
  const auto answer = nlohmann::json::parse(server->Get("/v2/api/login").text());
  LoginJson login;
  login.uuid = answer.value("uuid", "");
  login.contentVersion = answer.value("contentVersion", "");
  ASSERT_EQ(login.contentVersion, "2");
  Session::Current().SetLogin(login);
  engine.Tick(1.0 / 30);
  EXPECT_EQ(Get("/app/level.json").body, "level two");
  EXPECT_EQ(ContentRequests(*server, "/app/level.json"), 4);
  EXPECT_EQ(Get("/app/level.json").body, "level two");
  EXPECT_EQ(ContentRequests(*server, "/app/level.json"), 4) << "checked once under the version";
  // Installed files are never asked about.
  WriteFile(dirs.cache() / "app/installed.js", "installed");
  login.contentVersion = "3";
  Session::Current().SetLogin(login);
  engine.Tick(1.0 / 30);
  EXPECT_EQ(Get("/app/installed.js").body, "installed");
  EXPECT_EQ(ContentRequests(*server, "/app/installed.js"), 0);
}

}  // namespace
}  // namespace tobble::testing
