// The handler's rules for targets: which file a target names once decoded, or which status it
// gets.
#include <gtest/gtest.h>

#include "local_server_fixture.h"
#include "request_handler_fixture.h"
#include "shell/localserver/request_target.h"

namespace tobble::testing {
namespace {

// Escapes are decoded first and the segment rules are applied to the result, so "/%2e%2e/x" is
// judged as "/../x" and climbs. A climb outweighs a hidden name: "/.hidden/../x" gives Climbs. A
// segment that starts with a dot is otherwise hidden, "..a" included, except for "." itself, which
// passes.
TEST(RequestTargetTest, DecodesEscapesAndAppliesTheSegmentRulesToTheDecodedName) {
  struct Case {
    std::string raw;
    TargetVerdict verdict;
    std::string decoded;  // when Ok
  };
  // A segment may have 255 letters; one more gives TooLong. Dots at the end of a name, as in
  // "b..", have no special meaning.
  const Case cases[] = {
      {"/index.html", TargetVerdict::Ok, "/index.html"},
      {"/sp%20ace.png", TargetVerdict::Ok, "/sp ace.png"},
      {"/%E7%94%BB%E5%83%8F.png", TargetVerdict::Ok, "/\xE7\x94\xBB\xE5\x83\x8F.png"},
      {"/%e7%94%bb.png", TargetVerdict::Ok, "/\xE7\x94\xBB.png"},
      {"/\xE7\x94\xBB.png", TargetVerdict::Ok, "/\xE7\x94\xBB.png"},  // sent unescaped
      {"/btn%20(1).png", TargetVerdict::Ok, "/btn (1).png"},
      {"/a+b.png", TargetVerdict::Ok, "/a+b.png"},  // a plus is a plus in a path
      {"/a%2Bb.png", TargetVerdict::Ok, "/a+b.png"},
      {"/a%3Fb", TargetVerdict::Ok, "/a?b"},
      {"/%25", TargetVerdict::Ok, "/%"},
      {"/./x", TargetVerdict::Ok, "/./x"},
      {"/a/b..", TargetVerdict::Ok, "/a/b.."},
      {"/..", TargetVerdict::Climbs, ""},
      {"/../x", TargetVerdict::Climbs, ""},
      {"/a/b/..", TargetVerdict::Climbs, ""},
      {"/a//../b", TargetVerdict::Climbs, ""},
      {"/%2e%2e/x", TargetVerdict::Climbs, ""},
      {"/a/%2E%2E", TargetVerdict::Climbs, ""},
      {"/.%2e/x", TargetVerdict::Climbs, ""},
      {"/..a/b", TargetVerdict::Hidden, ""},
      {"/.hidden", TargetVerdict::Hidden, ""},
      {"/%2ehidden", TargetVerdict::Hidden, ""},
      {"/app/.x.tmp", TargetVerdict::Hidden, ""},
      {"/.hidden/../x", TargetVerdict::Climbs, ""},
      {"/a%2Fb", TargetVerdict::Malformed, ""},  // an escaped "/" joins two segments
      {"/a%2fb", TargetVerdict::Malformed, ""},
      {"/%2F..%2Fx", TargetVerdict::Malformed, ""},
      {"/%00", TargetVerdict::Malformed, ""},
      {"/x%00.js", TargetVerdict::Malformed, ""},
      {"/%", TargetVerdict::Malformed, ""},
      {"/%4", TargetVerdict::Malformed, ""},
      {"/%zz", TargetVerdict::Malformed, ""},
      {"/%C3%28", TargetVerdict::Malformed, ""},        // not UTF-8
      {"/%C0%AF", TargetVerdict::Malformed, ""},        // an overlong "/"
      {"/%ED%A0%80", TargetVerdict::Malformed, ""},     // a surrogate
      {"/%F4%90%80%80", TargetVerdict::Malformed, ""},  // above U+10FFFF
      {"/\xFF", TargetVerdict::Malformed, ""},
      {"", TargetVerdict::Malformed, ""},
      {"x/y", TargetVerdict::Malformed, ""},
      {"/" + std::string(255, 'a'), TargetVerdict::Ok, "/" + std::string(255, 'a')},
      {"/" + std::string(256, 'a'), TargetVerdict::TooLong, ""},
      {"/" + std::string(kMaxTargetLength, 'a'), TargetVerdict::TooLong, ""},
  };
  for (const auto& c : cases) {
    std::string decoded;
    EXPECT_EQ(DecodeFilePath(c.raw, &decoded), c.verdict) << c.raw;
    if (c.verdict == TargetVerdict::Ok) {
      EXPECT_EQ(decoded, c.decoded) << c.raw;
    }
  }
  // The target is cut at its first "?", then a path ending in "/" gets "index.html": "/app/?v=1"
  // becomes "/app/" and then "/app/index.html". Escapes stay as they are, so the "%3F" in "/a%3Fb"
  // cannot start a query. A target that begins with "?" comes back whole.
  const std::pair<const char*, const char*> paths[] = {
      {"/", "/index.html"},
      {"/?x", "/index.html"},
      {"/app/", "/app/index.html"},
      {"/app", "/app"},
      {"/a?b?c", "/a"},
      {"?x", "?x"},
      {"/a%3Fb", "/a%3Fb"},
      {"/app/?v=1", "/app/index.html"},
  };
  for (auto& [target, path] : paths) EXPECT_EQ(RawFilePath(target), path) << target;
  // Control characters are shown as "?", so a target with a line break still takes up one line.
  EXPECT_EQ(ShownTarget("/a\nb\x7f"), "/a?b?");
  // The 201 bytes are cut to 160 and the 15 characters of "... (201 bytes)" follow, 175 in all.
  EXPECT_EQ(ShownTarget("/" + std::string(200, 'x')).size(),
            160u + std::string("... (201 bytes)").size());
}

TEST(RequestTargetTest, TypesFollowTheExtension) {
  // The last extension of the last segment counts, in upper or lower case: "/m.GLB" is known,
  // "/game.js.gz" is plain bytes, and the dot in "/dir.png/file" belongs to the folder.
  const std::pair<const char*, const char*> cases[] = {
      {"/a.avif", "image/avif"},
      {"/a.opus", "audio/ogg"},
      {"/a.aac", "audio/aac"},
      {"/a.flac", "audio/flac"},
      {"/a.otf", "font/otf"},
      {"/a.mid", "audio/midi"},
      {"/a.xhtml", "application/xhtml+xml"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/m.gltf", "model/gltf+json"},
      {"/m.GLB", "model/gltf-binary"},
      {"/t.ktx2", "image/ktx2"},
      {"/a.wasm", "application/wasm"},
      {"/a.woff2", "font/woff2"},
      {"/game.js.gz", "application/octet-stream"},  // pre-compressed copies are bytes
      {"/game.wasm.br", "application/octet-stream"},
      {"/dir.png/file", "application/octet-stream"},
  };
  // Compares the text; EXPECT_EQ on two char pointers would compare addresses.
  for (auto& [path, type] : cases) EXPECT_STREQ(ContentTypeFor(path), type) << path;
}

// Against the real listener: names as WebKit escapes them find the files in the content root;
// the climbs, escaped slashes and NULs are refused before anything is read, fetched or written.
TEST_F(RequestHandlerTest, EscapedNamesFindTheirFilesAndBadOnesTouchNothing) {
  // Lies one level above the content root, where a climb would end. Its body differs from that of
  // the "secret" inside, so the two could be told apart in an answer.
  WriteFile(dirs.root() / "secret", "outside the root");
  Cache("sp ace.png", "space");
  Cache("\xE7\x94\xBB\xE5\x83\x8F.png", "non-ASCII");
  Cache("btn (1).png", "parentheses");
  Cache("a+b.png", "plus");
  Cache("a b.js", "decoded name");
  // Found by "/a%2520b.js", which decodes once to "a%20b.js". Decoding twice would give "a b.js"
  // and the wrong body.
  Cache("a%20b.js", "a name with a percent sign");
  Cache("app/x.js", "x");
  // This file and ".secret" do exist, so their refusals come from the name rules and not from a
  // missing file.
  Cache("a%2fb.js", "escaped slash");
  Cache(".secret", "hidden");
  Cache("secret", "inside the root");
  auto before = Listing(dirs.root());
  struct Case {
    std::string target;
    int status;
    const char* body;
  };
  // A malformed target gets 400 and a climb 403 with an empty body. A hidden name gets the same
  // 404 as a missing file, so the answer does not tell that it exists.
  const Case cases[] = {
      {"/sp%20ace.png", 200, "space"},
      {"/%E7%94%BB%E5%83%8F.png", 200, "non-ASCII"},
      {"/%e7%94%bb%e5%83%8f.png?v=2", 200, "non-ASCII"},
      {"/btn%20(1).png", 200, "parentheses"},
      {"/btn%20%281%29.png", 200, "parentheses"},
      {"/a+b.png", 200, "plus"},
      {"/a%2Bb.png", 200, "plus"},
      {"/a%20b.js", 200, "decoded name"},
      {"/a%2520b.js", 200, "a name with a percent sign"},
      {"/app%2Fx.js", 400, "Bad Request"},
      {"/a%2fb.js", 400, "Bad Request"},
      {"/%00", 400, "Bad Request"},
      {"/x%00.js", 400, "Bad Request"},
      {"/%zz.js", 400, "Bad Request"},
      {"/%C3%28.js", 400, "Bad Request"},
      {"/%2e%2e/secret", 403, ""},
      {"/app/%2E%2E/%2e%2e/secret", 403, ""},
      {"/.%2E/secret", 403, ""},
      {"/../secret", 403, ""},
      {"/%2esecret", 404, "Not Found"},
      {"/.secret", 404, "Not Found"},
  };
  for (const auto& c : cases) {
    Reply reply = Get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  // Holds for the hidden names too: they get the status of a missing file, yet no fetch is tried
  // for them.
  EXPECT_EQ(content.TotalHits(), 0);
  EXPECT_EQ(Listing(dirs.root()), before);
}

// A name the content root lacks is asked of the content server as the page sent it, and stored
// under its decoded name.
TEST_F(RequestHandlerTest, MissingEscapedNameIsFetchedAsSentAndStoredDecoded) {
  content.Put("/new%20%E7%94%BB.png", "fetched");
  Reply reply = Get("/new%20%E7%94%BB.png");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "fetched");
  EXPECT_EQ(content.Hits("/new%20%E7%94%BB.png"), 1);
  EXPECT_EQ(ReadFile(dirs.cache() / "new \xE7\x94\xBB.png"), "fetched");
  // Nothing was put on the content server under this lower-case spelling, so the body has to come
  // from the cache, where both spellings decode to one name.
  EXPECT_EQ(Get("/new%20%e7%94%bb.png").body, "fetched");  // another spelling, the same file
  EXPECT_EQ(content.TotalHits(), 1);
}

}  // namespace
}  // namespace tobble::testing
