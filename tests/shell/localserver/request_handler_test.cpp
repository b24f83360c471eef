/*
 * Sends requests to a running local listener and checks the answer together with what the request
 * leaves behind: files in the cache folder, hits on the content server, log lines. A table of
 * cases settles which source answers a target; the tests after it take up content types, refusals,
 * failed fetches, teardown and memory use. To study a download in flight, a test holds a file on
 * the content server, ticks the engine until the state it needs is reached, then acts.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "content_server.h"
#include "local_server_fixture.h"
#include "request_handler_fixture.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// Where a file lives decides what is served and whether the content server is asked.
struct SourceCase {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::function<void(RequestHandlerTest&)> setup;
  const char* target;
  const char* body;
  const char* fetched_path;  // asked of the content server, or null
  const char* stored_as;     // cache file that must then hold `body`, or null
};

// A suite of its own: gtest ties parameters to the fixture class, so deriving one keeps the plain
// RequestHandlerTest tests free of them.
class RequestSourceTest : public RequestHandlerTest,
                          public ::testing::WithParamInterface<SourceCase> {};

TEST_P(RequestSourceTest, ServesFromTheRightPlace) {
  const SourceCase& c = GetParam();
  c.setup(*this);
  Reply reply = Get(c.target);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, c.body);
  if (c.fetched_path) {
    EXPECT_EQ(content.Hits(c.fetched_path), 1);
  } else {
    // Counts hits on any path, so a request for some other name is caught as well.
    EXPECT_EQ(content.TotalHits(), 0);
  }
  // A null here checks nothing about the cache; it does not say that the file is absent.
  if (c.stored_as) {
    EXPECT_EQ(ReadFile(dirs.cache() / c.stored_as), c.body);
  }
}

// Where a case puts one name in two places, the bodies differ, so the body tells which was used.
// The query case has "/../" after the "?", where it is cut off and cannot count as a climb.
INSTANTIATE_TEST_SUITE_P(
    Sources, RequestSourceTest,
    ::testing::Values(SourceCase{"RootIsTheCachedIndex",
                                 [](auto& t) {
                                   t.Cache("index.html", "root index");
                                   t.Cache("app/index.html", "app index");
                                 },
                                 "/", "root index", nullptr, nullptr},
                      SourceCase{"QueryIsIgnored",
                                 [](auto& t) { t.Cache("app/index.html", "page"); },
                                 "/app/index.html?v=3&x=/../y", "page", nullptr, nullptr},
                      SourceCase{"EscapesAreDecoded",
                                 [](auto& t) {
                                   // A file with the literal name "a%20b.js" is there too, so a
                                   // look-up without decoding would find it and fail the case.
                                   t.Cache("a%20b.js", "escaped name");
                                   t.Cache("a b.js", "decoded name");
                                 },
                                 "/a%20b.js", "decoded name", nullptr, nullptr},
                      SourceCase{"FolderIsItsIndex",
                                 [](auto& t) {
                                   t.Cache("app/index.html", "app index");
                                   t.Package("app/index.html", "packaged index");
                                 },
                                 "/app/", "app index", nullptr, nullptr},
                      SourceCase{"PackagedFolderIsItsIndex",
                                 [](auto& t) { t.Package("app/index.html", "packaged index"); },
                                 "/app/?v=1", "packaged index", nullptr, nullptr},
                      SourceCase{"MissingFolderIndexIsFetched",
                                 [](auto& t) { t.content.Put("/lvl/index.html", "fetched"); },
                                 "/lvl/", "fetched", "/lvl/index.html", "lvl/index.html"},
                      SourceCase{"CacheBeatsPackaged",
                                 [](auto& t) {
                                   t.Cache("app/game.min.js", "cached");
                                   t.Package("app/game.min.js", "packaged");
                                 },
                                 "/app/game.min.js", "cached", nullptr, nullptr},
                      SourceCase{"PackagedWhenNotCached",
                                 [](auto& t) { t.Package("app/game.min.js", "packaged"); },
                                 "/app/game.min.js", "packaged", nullptr, nullptr},
                      SourceCase{"EmptyPackagedIsServedEmpty",
                                 [](auto& t) { t.Package("empty.txt", ""); }, "/empty.txt", "",
                                 nullptr, nullptr},
                      SourceCase{"EmptyCachedIsFetchedAgainAndReplaced",
                                 [](auto& t) {
                                   // An empty cache file counts as missing, and the packaged copy
                                   // is passed over too: the content server is asked and its body
                                   // replaces the empty file. An empty packaged file, in the case
                                   // before, is served as it is.
                                   t.Cache("res/data.json", "");
                                   t.Package("res/data.json", "packaged copy");
                                   t.content.Put("/res/data.json", "fresh");
                                 },
                                 "/res/data.json", "fresh", "/res/data.json", "res/data.json"},
                      SourceCase{"MissingIsFetchedAndStored",
                                 [](auto& t) { t.content.Put("/img/a.svg", "<svg/>"); },
                                 "/img/a.svg", "<svg/>", "/img/a.svg", "img/a.svg"},
                      SourceCase{"DirectoryInTheCacheIsNoFile",
                                 [](auto& t) {
                                   fs::create_directories(t.dirs.cache() / "dir.js");
                                   t.Package("dir.js", "packaged file");
                                 },
                                 "/dir.js", "packaged file", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestHandlerTest, BinaryBodyIsServedWhole) {
  // The length is given because the body holds zero bytes: built from the pointer alone, the
  // string would end after "\x89PNG", four bytes instead of eight.
  const std::string body("\x89PNG\0\1\2\0", 8);
  content.Put("/img/b.png", body);
  EXPECT_EQ(Get("/img/b.png").body, body);
  EXPECT_EQ(ReadFile(dirs.cache() / "img/b.png"), body);
  EXPECT_EQ(Get("/img/b.png").body, body);  // now from the cache
  EXPECT_EQ(content.Hits("/img/b.png"), 1);
}

TEST_F(RequestHandlerTest, ContentTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/app/index.html", "text/html; charset=utf-8"},
      {"/app/game.min.js", "text/javascript; charset=utf-8"},
      {"/app/style.CSS", "text/css; charset=utf-8"},
      {"/app/mod.wasm", "application/wasm"},
      {"/se/click.ogg", "audio/ogg"},
      {"/se/theme.opus", "audio/ogg"},
      {"/img/hero.avif", "image/avif"},
      {"/app/manifest.webmanifest", "application/manifest+json"},
      {"/model/ship.glb", "model/gltf-binary"},
      {"/app/game.wasm.gz", "application/octet-stream"},
      {"/ab/Android/Android/Android", "application/octet-stream"},
  };
  for (auto& [target, type] : cases) {
    // Cache takes names relative to its folder, hence the dropped slash. The body is not empty
    // because an empty cache file would send the request to the content server.
    Cache(std::string(target).substr(1), "x");
    EXPECT_EQ(Get(target).Header("Content-Type"), type) << target;
  }
  content.Put("/fetched.json", "{}");
  EXPECT_EQ(Get("/fetched.json").Header("Content-Type"), "application/json");
}

TEST_F(RequestHandlerTest, BadTargetsAreAnsweredWithALogLineAndTouchNothing) {
  auto before = Listing(dirs.root());
  struct Case {
    std::string request;
    int status;  // 0: the listener drops the connection
    const char* logged;
  };
  // The second target has a 300-letter segment, past the 255 letters a segment may have. The zero
  // byte is added as a char, since a C string literal would end at it. The last request fails on
  // the size of its head, 70000 bytes and more against a limit of 16384.
  const Case cases[] = {
      {GetRequest("/" + std::string(3000, 'a')), 414, "too long"},
      {GetRequest("/" + std::string(300, 'b') + "/x"), 414, "too long"},
      {GetRequest(std::string("/a") + '\0' + "b"), 400, "could not be read"},
      {GetRequest("/" + std::string(70000, 'c')), 431, "head passed 16384 bytes"},
  };
  for (const auto& c : cases) {
    // Two cases look for "too long", so a line left over from the first would satisfy the second.
    log.Clear();
    Reply reply = ClientRun(port, c.request).Wait(engine);
    EXPECT_EQ(reply.status, c.status) << c.request.substr(0, 40);
    // The refusal's log line can come a moment after the answer.
    EXPECT_TRUE(TickUntil(
        engine, [&] { return log.Contains(c.logged); }, 5))
        << c.request.substr(0, 40);
  }
  EXPECT_EQ(content.TotalHits(), 0);
  EXPECT_EQ(Listing(dirs.root()), before);
}

// Only a 200 answer is stored: anything else leaves no file and is answered plainly.
TEST_F(RequestHandlerTest, FailedFetchIsNotStored) {
  content.Put("/gone.js", "Not here", 404);
  content.Put("/broken.js", "<html>internal error page</html>", 500);
  content.Put("/moved.js", "elsewhere", 301);
  // A 404 is passed on, but with the handler's own text in place of the server's body; a 500 and a
  // 301 both become 502.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"/gone.js", 404, "Not Found"},
      {"/broken.js", 502, "Bad Gateway: the content server answered 500"},
      {"/moved.js", 502, "Bad Gateway: the content server sent the file elsewhere"},
      {"/never-put.js", 404, "Not Found"},
  };
  for (auto& [target, status, body] : cases) {
    Reply reply = Get(target);
    EXPECT_EQ(reply.status, status) << target;
    EXPECT_EQ(reply.body, body) << target;
    // target + 1 skips the leading slash. With it the path would be absolute, and operator/ of
    // fs::path would drop the cache folder.
    EXPECT_FALSE(fs::exists(dirs.cache() / (target + 1))) << target;
  }
  // Once the content server has the file, the next request fetches and stores it.
  content.Put("/gone.js", "here now");
  EXPECT_EQ(Get("/gone.js").body, "here now");
  EXPECT_EQ(ReadFile(dirs.cache() / "gone.js"), "here now");
  // One hit for the 404 and one for the fetch that worked: a failure is not remembered, so the
  // next request asks again.
  EXPECT_EQ(content.Hits("/gone.js"), 2);
}

TEST_F(RequestHandlerTest, UnreachableContentServerAnswers502) {
  engine.Quit();
  Load("http://127.0.0.1:" + std::to_string(FreePort()) + "/");
  Reply reply = Get("/app/missing.js");
  EXPECT_EQ(reply.status, 502);
  EXPECT_FALSE(fs::exists(dirs.cache() / "app/missing.js"));
  EXPECT_TRUE(log.Contains("cannot fetch /app/missing.js"));
}

TEST_F(RequestHandlerTest, MissingAppUrlFailsOnlyTheFetches) {
  engine.Quit();
  Load("");  // no develop row
  Cache("app/index.html", "page");
  EXPECT_EQ(Get("/app/index.html").body, "page");
  Reply reply = Get("/app/other.js");
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.find("develop"), std::string::npos) << reply.body;
}

// The reason is logged; the answer names the request's path, never a folder of this machine.
TEST_F(RequestHandlerTest, StoreFailureAnswers500WithoutALocalPath) {
  content.Put("/blocked/x.js", "body");
  // A regular file named "blocked" makes it impossible to create the folder that x.js needs, so
  // the download works and the store fails.
  WriteFile(dirs.cache() / "blocked", "a file where a directory should be");
  Reply reply = Get("/blocked/x.js");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "cannot store /blocked/x.js");
  EXPECT_TRUE(log.Contains(dirs.cache().string())) << "the log line gives the reason in full";
  EXPECT_EQ(ReadFile(dirs.cache() / "blocked"), "a file where a directory should be");
}

TEST_F(RequestHandlerTest, TwoClientsFetchingOneMissingFileCauseOneDownload) {
  content.Put("/big/level.json", "level data");
  content.Hold("/big/level.json");
  ClientRun first(port, GetRequest("/big/level.json"));
  // The query differs, so the two requests must be matched by file and not by raw target.
  ClientRun second(port, GetRequest("/big/level.json?again"));
  // Both must be waiting before the release; a late second request could be answered from the
  // cache and prove nothing about sharing.
  ASSERT_TRUE(TickUntil(
      engine, [&] { return handler().WaitingRequests() == 2; }, 10));
  EXPECT_EQ(handler().PendingDownloads(), 1u);
  content.Release("/big/level.json");
  Reply a = first.Wait(engine);
  Reply b = second.Wait(engine);
  EXPECT_EQ(a.body, "level data");
  EXPECT_EQ(b.body, "level data");
  EXPECT_EQ(content.Hits("/big/level.json"), 1);
  // The answers may leave before the file is in place: the download ends just after.
  EXPECT_TRUE(TickUntil(
      engine, [&] { return handler().PendingDownloads() == 0; }, 10));
}

TEST_F(RequestHandlerTest, OtherRequestsAreServedWhileAFetchIsPending) {
  content.Put("/slow.js", "slow body");
  content.Hold("/slow.js");
  Cache("app/index.html", "page");
  ClientRun slow(port, GetRequest("/slow.js"));
  ASSERT_TRUE(TickUntil(
      engine, [&] { return content.Held("/slow.js") == 1; }, 10));
  // The frame loop goes on and so does the listener.
  long long frame = engine.time().frameCount;
  EXPECT_EQ(ClientRun(port, GetRequest("/app/index.html")).Wait(engine).body, "page");
  EXPECT_GT(engine.time().frameCount, frame);
  EXPECT_FALSE(slow.Done());
  content.Release("/slow.js");
  EXPECT_EQ(slow.Wait(engine).body, "slow body");
}

TEST_F(RequestHandlerTest, DestroyedHandlerAnswersItsWaitingRequests) {
  content.Put("/slow.js", "slow body");
  content.Hold("/slow.js");
  ClientRun slow(port, GetRequest("/slow.js"));
  ASSERT_TRUE(TickUntil(
      engine, [&] { return handler().WaitingRequests() == 1; }, 10));
  engine.Destroy(handler());
  Reply reply = slow.Wait(engine);
  // The download is still held at this point, so the answer can only come from the handler's own
  // teardown.
  EXPECT_EQ(reply.status, 503);
  EXPECT_FALSE(fs::exists(dirs.cache() / "slow.js"));
}

// A scene reload takes the listener and the handler down with a client still waiting: the
// client's connection ends, nothing is stored, and the new scene serves on.
TEST_F(RequestHandlerTest, ReloadWithAFetchPendingEndsItCleanly) {
  content.Put("/slow.js", "slow body");
  content.Hold("/slow.js");
  Cache("app/index.html", "page");
  ClientRun slow(port, GetRequest("/slow.js"));
  ASSERT_TRUE(TickUntil(
      engine, [&] { return handler().WaitingRequests() == 1; }, 10));
  engine.RequestSceneReload();
  Reply reply = slow.Wait(engine);
  // The client may get an error or just a closed connection, so anything but 200 is accepted.
  EXPECT_NE(reply.status, 200);
  content.Release("/slow.js");
  ASSERT_TRUE(TickUntil(
      engine, [] { return HTTPServer::Instance().isStarted; }, 5));
  // The listener was started again and may be bound to another port, so the fixture's port is read
  // afresh before the next request.
  port = HTTPServer::Instance().BoundPort();
  EXPECT_EQ(Get("/app/index.html").body, "page");
  EXPECT_FALSE(fs::exists(dirs.cache() / "slow.js"));
}

// Anonymous resident memory of this process in KiB, or -1 when the line is missing. The label has
// 8 characters; stol skips the blanks after it and stops at the unit, so "RssAnon:   5120 kB"
// gives 5120. Pages of a mapped file are counted under RssFile and stay out of this number.
long RssAnonKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

// A big file goes out from a mapping: the shell's own memory does not grow by its size.
TEST_F(RequestHandlerTest, LargeFileIsSentWithoutCopyingItIntoMemory) {
  constexpr std::size_t kSize = 96u << 20;
  {
    std::ofstream out(dirs.cache() / "big.bin", std::ios::binary);
    std::string block(1 << 20, 'z');
    for (std::size_t i = 0; i < kSize / block.size(); ++i) out << block;
  }
  long before = RssAnonKiB();
  ASSERT_GT(before, 0);
  long peak = before;
  // The client runs in this same process, so a kept body would add its 96 MiB to the measured
  // memory.
  ClientRun client(port, GetRequest("/big.bin"), /*keep_body=*/false);
  EXPECT_TRUE(TickUntil(
      engine,
      [&] {
        // Sampled while the transfer runs, since a buffer freed before the end would not show in a
        // reading taken afterwards.
        peak = std::max(peak, RssAnonKiB());
        return client.Done();
      },
      60));
  Reply reply = client.Wait(engine);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.bodyBytes, kSize);
  // The limit is 32 MiB, a third of the file: room for ordinary buffers, while a full copy would
  // pass it.
  EXPECT_LT(peak - before, 32 * 1024) << "anonymous memory grew by " << (peak - before) << " KiB";
}

}  // namespace
}  // namespace tobble::testing
