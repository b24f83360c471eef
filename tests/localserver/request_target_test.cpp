// The handler's rules for raw targets: which file a target names, or which status it gets.
#include <gtest/gtest.h>

#include "local_server_fixture.h"
#include "localserver/request_target.h"
#include "request_handler_fixture.h"

namespace tobble::testing {
namespace {

TEST(RequestTargetTest, ClassifiesDotDotSegmentsAnywhereAndLongNames) {
  const std::pair<std::string, TargetVerdict> cases[] = {
      {"/index.html", TargetVerdict::Ok},
      {"/..", TargetVerdict::Climbs},
      {"/../x", TargetVerdict::Climbs},
      {"/a/../x", TargetVerdict::Climbs},
      {"/a/b/..", TargetVerdict::Climbs},
      {"/a//../b", TargetVerdict::Climbs},
      {"/a/b..", TargetVerdict::Ok},
      {"/..a/b", TargetVerdict::Hidden},  // not a climb, but a name that starts with a dot
      {"/.../x", TargetVerdict::Hidden},
      {"/./x", TargetVerdict::Ok},
      {"/%2e%2e/x", TargetVerdict::Ok},  // a file named "%2e%2e": escapes are not decoded
      {"/.hidden", TargetVerdict::Hidden},
      {"/app/.x.tmp", TargetVerdict::Hidden},
      {"/.hidden/../x", TargetVerdict::Climbs},
      {std::string("/a\0b", 4), TargetVerdict::Malformed},
      {"", TargetVerdict::Malformed},
      {"x/y", TargetVerdict::Malformed},
      {"/" + std::string(255, 'a'), TargetVerdict::Ok},
      {"/" + std::string(256, 'a'), TargetVerdict::TooLong},
      {"/" + std::string(kMaxTargetLength, 'a'), TargetVerdict::TooLong},
  };
  for (auto& [path, verdict] : cases) EXPECT_EQ(ClassifyTarget(path), verdict) << path;
  const std::pair<const char*, const char*> paths[] = {
      {"/", "/index.html"}, {"/?x", "/index.html"}, {"/app/", "/app/"},
      {"/a?b?c", "/a"},     {"?x", "?x"},           {"/a%3Fb", "/a%3Fb"},
  };
  for (auto& [target, path] : paths) EXPECT_EQ(FilePathFor(target), path) << target;
}

// The file a raw target names is the target's path as sent: escapes stay, case stays, and a
// ".." segment is refused before anything is read, fetched or written.
TEST_F(RequestHandlerTest, RawTargetsNameTheFileAsSentOrGetTheirStatus) {
  WriteFile(dirs.root() / "secret", "outside the root");
  Cache("app/t%7e.js", "escaped tilde");
  Cache("app/t~.js", "tilde");
  Cache("app/u%41.js", "escaped A");
  Cache("app/uA.js", "A");
  Cache("a%2fb.js", "escaped slash");
  Cache("%2e%2e/x.js", "a folder named %2e%2e");
  Cache("x.js", "the root's x");
  Cache("a\\b.js", "backslash");
  Cache("app/.x.js.tmp-1", "a writer's temporary");
  Cache("secret", "inside the root");
  auto before = Listing(dirs.root());
  struct Case {
    std::string target;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"/app/t%7e.js", 200, "escaped tilde"},
      {"/app/t~.js", 200, "tilde"},
      {"/app/u%41.js", 200, "escaped A"},
      {"/app/t%7e.js?v=../../y", 200, "escaped tilde"},
      {"/a%2fb.js", 200, "escaped slash"},
      {"/%2e%2e/x.js", 200, "a folder named %2e%2e"},
      {"//x.js", 200, "the root's x"},
      {"/a\\b.js", 200, "backslash"},
      {"/./secret", 200, "inside the root"},
      {"/a%2Fb.js", 404, "Not Found"},  // no such file: case is kept, so it is fetched
      {"/%00", 404, "Not Found"},       // a name with the three characters %00, fetched
      {"/../secret", 403, ""},
      {"/app/../x.js", 403, ""},
      {"/..", 403, ""},
      {"/a/..", 403, ""},
      {"//../secret", 403, ""},
      {"/.%2E/secret", 404, "Not Found"},  // a hidden name: not web content, never fetched
      {"/app/.x.js.tmp-1", 404, "Not Found"},
      {std::string("/a") + '\0' + "b", 400, "Bad Request"},  // refused by the listener
  };
  for (const auto& c : cases) {
    Reply reply = Get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  EXPECT_EQ(content.TotalHits(), 2);  // "/a%2Fb.js" and "/%00" only
  EXPECT_EQ(Listing(dirs.root()), before);
}

}  // namespace
}  // namespace tobble::testing
