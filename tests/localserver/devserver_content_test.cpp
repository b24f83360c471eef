// The local server in front of the real development server as its content server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "local_server_fixture.h"
#include "support/devserver_fixture.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// Counts exact matches in the development server's own request list, which shows whether a reply
// came from there or from the cache.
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
    // The length is given because the text holds a NUL: four letters, the NUL and one more byte
    // make 6. Without it the string would end after "OggS".
    WriteFile(content_dir / "res/voice.ogg", std::string("OggS\0\2", 6));
    // The server must run before the scene is loaded, since the scene takes its URL as the content
    // address.
    server = std::make_unique<DevServerProcess>(
        DevServerProcess::Options{{}, content_dir.path(), {}, {}});
    engine.LoadSceneJson(LocalServerScene(server->url() + "/"), "localserver scene");
    // The local server starts listening when its component starts, which takes a tick. Only then
    // is there a bound port to read.
    engine.Tick(1.0 / 30);
    ASSERT_TRUE(HTTPServer::Instance().isStarted);
    port = HTTPServer::Instance().BoundPort();
  }
  // Wait is given the engine because requests are answered on the main thread, which would
  // otherwise be blocked by waiting for the reply.
  Reply Get(const std::string& target) { return ClientRun(port, GetRequest(target)).Wait(engine); }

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
    // Adding 1 skips the leading slash, so "/app/extra.js" becomes "app/extra.js". Joining a path
    // that starts with a slash would replace the directory instead of extending it.
    EXPECT_EQ(first.body, ReadFile(content_dir / (target + 1))) << target;
    EXPECT_EQ(ReadFile(dirs.cache() / (target + 1)), first.body) << target;
    EXPECT_EQ(Get(target).body, first.body) << target;
    // Two replies but one request upstream: the second came from the stored file.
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

// "/app/" names no file here; the content server answers it with its index page, which cannot
// be stored under a directory's name.
TEST_F(DevServerContentTest, PathEndingWithASlashIsFetchedAndFailsToStore) {
  Reply reply = Get("/app/");
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.find("cannot store"), std::string::npos) << reply.body;
  // The request did reach the content server, so the 500 comes from storing its answer.
  EXPECT_EQ(ContentRequests(*server, "/app/"), 1);
}

TEST_F(DevServerContentTest, EmptiedCacheFileIsFetchedAfresh) {
  // An empty cached file counts as absent: the server fetches the content again and writes it over
  // the empty file.
  WriteFile(dirs.cache() / "app/index.html", "");
  EXPECT_EQ(Get("/app/index.html").body, "<p>server page</p>");
  EXPECT_EQ(ReadFile(dirs.cache() / "app/index.html"), "<p>server page</p>");
}

}  // namespace
}  // namespace tobble::testing
