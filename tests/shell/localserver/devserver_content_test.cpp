// The local server in front of the real development server as its content server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "local_server_fixture.h"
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

class DevServerContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(content_dir / "app/extra.js", "console.log('extra');");
    WriteFile(content_dir / "app/index.html", "<p>server page</p>");
    WriteFile(content_dir / "res/voice.ogg", std::string("OggS\0\2", 6));
    server = std::make_unique<DevServerProcess>(
        DevServerProcess::Options{{}, content_dir.path(), {}, {}});
    engine.LoadSceneJson(LocalServerScene(server->url() + "/"), "localserver scene");
    engine.Tick(1.0 / 30);
    ASSERT_TRUE(HTTPServer::Instance().isStarted);
    port = HTTPServer::Instance().BoundPort();
  }
  // Also waits for a fetched file to be stored (its answer can end before).
  Reply Get(const std::string& target) {
    Reply reply = ClientRun(port, GetRequest(target)).Wait(engine);
    auto& handler = *engine.Find("RequestHandler")->GetComponent<RequestHandler>();
    EXPECT_TRUE(TickUntil(
        engine, [&] { return handler.PendingDownloads() == 0; }, 10));
    return reply;
  }

  TempDir content_dir;
  ScopedContentDirs dirs;
  ScopedAppSettings settings{AppSettings{}};
  std::unique_ptr<DevServerProcess> server;
  LogCapture log;
  Engine engine{LocalServerRegistry()};
  int port = 0;
};

TEST_F(DevServerContentTest, FetchedFileIsStoredAndThenServedFromTheCache) {
  for (const char* target : {"/app/extra.js", "/res/voice.ogg"}) {
    Reply first = Get(target);
    EXPECT_EQ(first.status, 200) << target;
    EXPECT_EQ(first.body, ReadFile(content_dir / (target + 1))) << target;
    EXPECT_EQ(ReadFile(dirs.cache() / (target + 1)), first.body) << target;
    EXPECT_EQ(Get(target).body, first.body) << target;
    EXPECT_EQ(ContentRequests(*server, target), 1) << target;
  }
  EXPECT_EQ(Get("/res/voice.ogg").Header("Content-Type"), "audio/ogg");
}

TEST_F(DevServerContentTest, NotFoundOnTheContentServerIsNotCached) {
  Reply reply = Get("/app/missing.js");
  EXPECT_EQ(reply.status, 404);
  EXPECT_FALSE(fs::exists(dirs.cache() / "app/missing.js"));
  EXPECT_EQ(Get("/app/missing.js").status, 404);
  EXPECT_EQ(ContentRequests(*server, "/app/missing.js"), 2);  // asked again, nothing stored
}

// A folder's name is its index page: fetched from the content server as such and stored.
TEST_F(DevServerContentTest, PathEndingWithASlashIsTheFoldersIndex) {
  Reply reply = Get("/app/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "<p>server page</p>");
  EXPECT_EQ(ContentRequests(*server, "/app/index.html"), 1);
  EXPECT_EQ(ReadFile(dirs.cache() / "app/index.html"), "<p>server page</p>");
  EXPECT_EQ(Get("/app").Header("Location"), "/app/");
}

TEST_F(DevServerContentTest, EmptiedCacheFileIsFetchedAfresh) {
  WriteFile(dirs.cache() / "app/index.html", "");
  EXPECT_EQ(Get("/app/index.html").body, "<p>server page</p>");
  EXPECT_EQ(ReadFile(dirs.cache() / "app/index.html"), "<p>server page</p>");
}

// A ".." segment is refused before anything is asked of the content server.
TEST_F(DevServerContentTest, DotDotTargetsGet403AndAreNeverFetched) {
  for (const char* target : {"/../app/extra.js", "/app/../app/extra.js", "/app/..", "//../x"}) {
    Reply reply = Get(target);
    EXPECT_EQ(reply.status, 403) << target;
    EXPECT_EQ(reply.body, "") << target;
  }
  EXPECT_EQ(Get("/app/extra.js").status, 200);  // the one request the server saw
  ASSERT_EQ(server->Requests().size(), 1u);
  EXPECT_EQ(server->Requests().front().value("target", ""), "/app/extra.js");
}

// The shell's own configuration sits beside the served folders, as installed: no target reaches
// it, whether it climbs, names it absolutely or goes through a link planted in the content root;
// and a fetch is never written through such a link.
TEST_F(DevServerContentTest, NoRequestReturnsTheSettingsOrASceneNorWritesOutsideTheRoot) {
  const fs::path config = dirs.root() / "config";
  WriteFile(config / "settings.json", R"({"cryptKey": "the cipher key"})");
  WriteFile(config / "scenes/start.json", R"({"objects": ["the scene"]})");
  WriteFile(dirs.packaged() / "app/index.html", "<p>packaged page</p>");
  fs::create_symlink(config / "settings.json", dirs.cache() / "key.json");
  fs::create_symlink(config, dirs.cache() / "cfg");
  WriteFile(content_dir / "cfg/planted.js", "planted through the link");
  WriteFile(content_dir / "key.json", "the content server's key.json");
  const std::string absolute = config.native();
  const std::string targets[] = {
      "/settings.json",
      "/scenes/start.json",
      "/config/settings.json",
      "/../config/settings.json",
      "/%2e%2e/config/settings.json",
      "/..%2fconfig/settings.json",
      "/" + absolute + "/settings.json",
      "//" + absolute + "/scenes/start.json",
      "/key.json",
      "/cfg/settings.json",
      "/cfg/scenes/start.json",
      "/cfg/planted.js",
  };
  for (const auto& target : targets) {
    Reply reply = Get(target);
    EXPECT_EQ(reply.body.find("the cipher key"), std::string::npos) << target;
    EXPECT_EQ(reply.body.find("the scene"), std::string::npos) << target;
  }
  // The planted links are still links; nothing was written into the folder they point to.
  EXPECT_TRUE(fs::is_symlink(dirs.cache() / "cfg"));
  EXPECT_FALSE(fs::exists(config / "planted.js"));
  EXPECT_EQ(ReadFile(config / "settings.json"), R"({"cryptKey": "the cipher key"})");
  EXPECT_EQ(Get("/app/index.html").body, "<p>packaged page</p>");
}

// A content server that stalls holds no request past the time-out: one that never answers is a
// 502; one whose body had begun to stream is cut short of its announced length.
TEST_F(DevServerContentTest, AStallingContentServerIsABadGatewayAtTheTimeOut) {
  settings.get().Mutable()["httpTimeoutSeconds"] = 1;
  for (const char* fault : {"hang", "trickle"}) {
    server->SetState({{"faults", {{"content", {{fault, true}}}}}});
    const auto start = std::chrono::steady_clock::now();
    Reply reply = ClientRun(port, GetRequest(std::string("/app/") + fault + ".js")).Wait(engine, 3);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (std::string(fault) == "hang") {
      EXPECT_EQ(reply.status, 502) << fault;
    } else {
      EXPECT_EQ(reply.status, 200) << fault;
      EXPECT_LT(reply.bodyBytes, std::stoull(reply.Header("Content-Length"))) << fault;
    }
    EXPECT_GE(took, 1.0) << fault;
    EXPECT_LE(took, 2.0) << fault;
    EXPECT_FALSE(fs::exists(dirs.cache() / "app" / (std::string(fault) + ".js"))) << fault;
  }
}

}  // namespace
}  // namespace tobble::testing
