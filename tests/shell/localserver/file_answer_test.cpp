// What a file's answer carries and how it follows the request: validators, ranges, methods,
// folders and the cross-origin isolation switch, against the real listener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "local_server_fixture.h"
#include "request_handler_fixture.h"
#include "shell/localserver/internal/file_answer.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// Builds a request without a body. Header lines passed in must end in CRLF themselves, as they are
// pasted between Host and Connection. POST and PUT state a zero length so that the server has no
// body to wait for.
std::string Ask(const std::string& method, const std::string& target,
                const std::string& headers = "") {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers;
  if (method == "POST" || method == "PUT") request += "Content-Length: 0\r\n";
  return request + "Connection: close\r\n\r\n";
}

// Letters that give away a wrong offset: neighbours differ by 7 letters, and a shift of 26 bytes
// moves to the next letter (index 0 is 'a', 1 is 'h', 26 is 'b'). The pattern repeats after 676
// bytes, so a slice off by just that much would look the same.
std::string Body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return body;
}

class FileAnswerTest : public RequestHandlerTest {
 public:
  Reply Send(const std::string& request) { return ClientRun(port, request).Wait(engine); }

  // The same questions of one file, whatever it is answered from.
  void CheckAnswers(const std::string& target, const std::string& body) {
    // The file must lie in the cache folder, be longer than 100 bytes for the ranges below, and be
    // old enough to have its validators: the quote checks read the first and last character of the
    // tag, which an empty tag does not have.
    const std::string size = std::to_string(body.size());
    Reply whole = Send(Ask("GET", target));
    ASSERT_EQ(whole.status, 200) << target;
    EXPECT_EQ(whole.body, body) << target;
    const std::string tag = whole.Header("ETag");
    const std::string modified = whole.Header("Last-Modified");
    EXPECT_EQ(tag.front(), '"') << target;
    EXPECT_EQ(tag.back(), '"') << target;
    std::time_t date = 0, last = 0;
    EXPECT_TRUE(ParseHttpDate(whole.Header("Date"), &date)) << whole.head;
    EXPECT_LE(std::abs(date - std::time(nullptr)), 5) << whole.head;
    // Fatal on failure, because the modification time parsed here is the base for the older date
    // used in the cases.
    ASSERT_TRUE(ParseHttpDate(modified, &last)) << whole.head;
    struct stat st;
    // The leading "/" is cut off, since joining an absolute path would replace the cache folder
    // instead of extending it.
    ASSERT_EQ(::stat((dirs.cache() / target.substr(1)).c_str(), &st), 0);
    EXPECT_EQ(last, st.st_mtim.tv_sec) << "Last-Modified is the file's modification time";
    EXPECT_EQ(whole.Header("Accept-Ranges"), "bytes") << target;
    EXPECT_EQ(whole.Header("Cache-Control"), "no-cache") << target;
    EXPECT_EQ(whole.Header("Content-Type"), "application/octet-stream") << target;

    // An empty contentRange expects no such header value, as in a whole answer or a 304.
    struct Case {
      std::string request;
      int status;
      std::string body;
      std::string contentRange;
    };
    // One hour before the file's own time: as If-Modified-Since it means the file has changed
    // since, as If-Range it names another version, so both get the whole body.
    const std::string older = HttpDate(last - 3600);
    const Case cases[] = {
        {Ask("GET", target, "Range: bytes=0-99\r\n"), 206, body.substr(0, 100),
         "bytes 0-99/" + size},
        {Ask("GET", target, "Range: bytes=-10\r\n"), 206, body.substr(body.size() - 10),
         "bytes " + std::to_string(body.size() - 10) + "-" + std::to_string(body.size() - 1) + "/" +
             size},
        {Ask("GET", target, "Range: bytes=5-\r\n"), 206, body.substr(5),
         "bytes 5-" + std::to_string(body.size() - 1) + "/" + size},
        {Ask("GET", target, "Range: bytes=100-" + std::to_string(body.size() * 2) + "\r\n"), 206,
         body.substr(100), "bytes 100-" + std::to_string(body.size() - 1) + "/" + size},
        {Ask("GET", target, "Range: bytes=" + size + "-\r\n"), 416, "", "bytes */" + size},
        {Ask("GET", target, "Range: bytes=0-1,5-6\r\n"), 200, body, ""},
        {Ask("GET", target, "Range: lines=1-2\r\n"), 200, body, ""},
        {Ask("GET", target, "Range: bytes=9-3\r\n"), 200, body, ""},
        {Ask("GET", target, "Range: bytes=0-9\r\nIf-Range: " + tag + "\r\n"), 206,
         body.substr(0, 10), "bytes 0-9/" + size},
        {Ask("GET", target, "Range: bytes=0-9\r\nIf-Range: \"other\"\r\n"), 200, body, ""},
        {Ask("GET", target, "Range: bytes=0-9\r\nIf-Range: " + modified + "\r\n"), 206,
         body.substr(0, 10), "bytes 0-9/" + size},
        {Ask("GET", target, "Range: bytes=0-9\r\nIf-Range: " + older + "\r\n"), 200, body, ""},
        {Ask("GET", target, "If-None-Match: " + tag + "\r\n"), 304, "", ""},
        {Ask("GET", target, "If-None-Match: \"x\", W/" + tag + "\r\n"), 304, "", ""},
        {Ask("GET", target, "If-None-Match: *\r\n"), 304, "", ""},
        {Ask("GET", target, "If-None-Match: \"x\"\r\n"), 200, body, ""},
        {Ask("GET", target, "If-Modified-Since: " + modified + "\r\n"), 304, "", ""},
        {Ask("GET", target, "If-Modified-Since: " + older + "\r\n"), 200, body, ""},
        {Ask("GET", target, "If-Modified-Since: yesterday\r\n"), 200, body, ""},
        // If-None-Match decides when both are sent.
        {Ask("GET", target, "If-None-Match: \"x\"\r\nIf-Modified-Since: " + modified + "\r\n"), 200,
         body, ""},
        {Ask("HEAD", target), 200, "", ""},
    };
    for (const auto& c : cases) {
      // Cuts the request before its Connection header, so that a failure shows the method, target
      // and headers that set the case apart.
      const std::string line = c.request.substr(0, c.request.find("Connection"));
      Reply reply = Send(c.request);
      EXPECT_EQ(reply.status, c.status) << line;
      EXPECT_EQ(reply.body, c.body) << line;
      EXPECT_EQ(reply.Header("Content-Range"), c.contentRange) << line;
      // The tag is expected on the partial, 304 and 416 answers as well, not just on the whole
      // file.
      EXPECT_EQ(reply.Header("ETag"), tag) << line;
      if (c.status == 304) {
        EXPECT_EQ(reply.Header("Content-Length"), "") << line;
      }
    }
    // HEAD states the length that GET would send, though its own body was checked to be empty
    // above.
    EXPECT_EQ(Send(Ask("HEAD", target)).Header("Content-Length"), size);
  }
};

// The order matters: the fresh-file checks must run within moments of the writes, and the full
// round of questions only after the pause, once the files have validators.
TEST_F(FileAnswerTest, FilesAnswerValidatorsAndRangesFromEverySource) {
  const std::string small = Body(4096);
  const std::string large = Body(300 * 1024);  // sent from the file, never kept in memory
  const std::string fetched = Body(5000);
  Cache("kept.bin", small);
  Cache("large.bin", large);
  content.Put("/fetched.bin", fetched);
  // The first request for a missing file is answered from the download, range and all.
  Reply first = Send(Ask("GET", "/fetched.bin", "Range: bytes=10-19\r\n"));
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, fetched.substr(10, 10));
  EXPECT_EQ(first.Header("Content-Range"), "bytes 10-19/5000");
  // A file written a moment ago could change again without its stamp moving: it is named by no
  // validator yet, so nothing can be answered 304 for it.
  Cache("changed.js", "first");
  // The list is built in full before the loop runs, so its requests go out right after the write.
  // The date a minute ahead would give a 304 if the file's time were compared at all. The first
  // reply belongs here too, as its file had only just been downloaded.
  for (const Reply& fresh :
       {first, Send(Ask("GET", "/changed.js", "If-None-Match: *\r\n")),
        Send(Ask("GET", "/changed.js",
                 "If-Modified-Since: " + HttpDate(std::time(nullptr) + 60) + "\r\n"))}) {
    EXPECT_EQ(fresh.Header("ETag"), "") << fresh.head;
    EXPECT_EQ(fresh.Header("Last-Modified"), "") << fresh.head;
    EXPECT_NE(fresh.status, 304) << fresh.head;
  }
  // A small file left alone on disk is answered from memory.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_EQ(Get("/kept.bin").body, small);
  // Once settled it has its validators; changed in place to the same size, it has them no more,
  // and the old tag does not match.
  const std::string tag = Get("/changed.js").Header("ETag");
  // With an empty tag the next request would carry no real validator, and its 200 would prove
  // nothing.
  EXPECT_FALSE(tag.empty());
  // "first" and "other" are both five bytes, so the size cannot reveal the change.
  Cache("changed.js", "other");
  Reply changed = Send(Ask("GET", "/changed.js", "If-None-Match: " + tag + "\r\n"));
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "other");
  EXPECT_EQ(changed.Header("ETag"), "");
  // The first element names std::pair so that the list's type can be deduced; the bare braces
  // after it take that type.
  for (const auto& [target, body] :
       {std::pair{"/kept.bin", small}, {"/large.bin", large}, {"/fetched.bin", fetched}}) {
    SCOPED_TRACE(target);
    CheckAnswers(target, body);
  }
  // The single hit is the first request for fetched.bin; the later ones were answered from the
  // stored copy, and the cached files never needed the content server.
  EXPECT_EQ(content.TotalHits(), 1);
}

TEST_F(FileAnswerTest, OnlyGetAndHeadAreAnswered) {
  // The file exists, so a refusal below is due to the method and not to a missing page.
  Cache("app/index.html", "page");
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    Reply reply = Send(Ask(method, "/app/index.html"));
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_EQ(reply.Header("Allow"), "GET, HEAD") << method;
    EXPECT_EQ(reply.body.find("page"), std::string::npos) << method;
  }
  // Nor is a missing file fetched for them.
  Send(Ask("POST", "/missing.js"));
  EXPECT_EQ(content.TotalHits(), 0);
  EXPECT_EQ(Send(Ask("HEAD", "/app/index.html")).status, 200);
}

// A folder is answered as a static server answers it: its index.html, else 404; named without
// its final "/", it is sent there. No answer names a folder of this machine.
TEST_F(FileAnswerTest, FoldersAreAnsweredByTheirIndexAndNameNoLocalPath) {
  // One folder lies in the cache, one is empty and one exists only in the packaged root, so
  // redirects and index pages are checked for both roots.
  Cache("app/index.html", "app page");
  fs::create_directories(dirs.cache() / "empty");
  Package("pk/index.html", "packaged page");
  struct Case {
    std::string target;
    int status;
    const char* body;
    const char* location;
  };
  // A redirect keeps the query after the added slash: "/app?v=2" goes to "/app/?v=2". An empty
  // folder is still redirected when named without its slash, and the 404 comes only with the
  // slash, when its index is looked for.
  const Case cases[] = {
      {"/app/", 200, "app page", ""},
      {"/app", 301, "Moved Permanently", "/app/"},
      {"/app?v=2", 301, "Moved Permanently", "/app/?v=2"},
      {"/pk", 301, "Moved Permanently", "/pk/"},
      {"//app", 301, "Moved Permanently", "/app/"},  // never "//app/", another host's address
      {"/pk/", 200, "packaged page", ""},
      {"/empty", 301, "Moved Permanently", "/empty/"},
      {"/empty/", 404, "Not Found", ""},
      {"/nothing/", 404, "Not Found", ""},
  };
  for (const auto& c : cases) {
    Reply reply = Get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(reply.Header("Location"), c.location) << c.target;
    EXPECT_EQ(reply.head.find(dirs.root().string()), std::string::npos) << reply.head;
    EXPECT_EQ(reply.body.find(dirs.root().string()), std::string::npos) << reply.body;
  }
  // The content server had no such page either, and its 404 must not leave an index file behind in
  // the cache.
  EXPECT_FALSE(fs::exists(dirs.cache() / "empty/index.html"));
}

TEST_F(FileAnswerTest, IsolationHeadersFollowTheSettingsSwitch) {
  Cache("app/index.html", "page");
  // The last round turns the switch off again, which shows that the headers go away and do not
  // just start out absent.
  for (bool on : {false, true, false}) {
    settings.get().Mutable()["crossOriginIsolation"] = on;
    engine.Tick(1.0 / 30);  // the handler publishes the change with the next frame
    // A served file, a missing one and a dot name take different ways to an answer, and the
    // headers have to be on error answers too.
    for (const char* target : {"/app/index.html", "/missing.js", "/.hidden"}) {
      Reply reply = Get(target);
      EXPECT_EQ(reply.Header("Cross-Origin-Opener-Policy"), on ? "same-origin" : "")
          << target << " on=" << on;
      EXPECT_EQ(reply.Header("Cross-Origin-Embedder-Policy"), on ? "require-corp" : "")
          << target << " on=" << on;
    }
  }
}

TEST(FileAnswerPartsTest, RangesAndDates) {
  // Both first and last are inclusive. They count only for RangeAsk::One; the zeros in the other
  // rows are fillers.
  struct Case {
    const char* header;
    std::uint64_t size;
    RangeAsk ask;
    std::uint64_t first, last;
  };
  // A well-formed range that picks no byte is Unsatisfiable, such as "1000-" of 1000 bytes, "-0",
  // or "0-" of an empty file. Text that does not parse as one range is Whole, meaning the header
  // is ignored; that includes a start too large for 64 bits. A suffix longer than the file is
  // clipped: "-5000" of 1000 bytes is 0-999.
  const Case cases[] = {
      {"bytes=0-99", 1000, RangeAsk::One, 0, 99},
      {"bytes=0-99", 50, RangeAsk::One, 0, 49},
      {"Bytes=10-20", 1000, RangeAsk::One, 10, 20},
      {" bytes=10-20 ", 1000, RangeAsk::One, 10, 20},
      {"bytes=-1", 1000, RangeAsk::One, 999, 999},
      {"bytes=-5000", 1000, RangeAsk::One, 0, 999},
      {"bytes=999-", 1000, RangeAsk::One, 999, 999},
      {"bytes=1000-", 1000, RangeAsk::Unsatisfiable, 0, 0},
      {"bytes=-0", 1000, RangeAsk::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeAsk::Unsatisfiable, 0, 0},
      {"bytes=0-0,2-3", 1000, RangeAsk::Whole, 0, 0},
      {"bytes=5-1", 1000, RangeAsk::Whole, 0, 0},
      {"bytes=a-b", 1000, RangeAsk::Whole, 0, 0},
      {"bytes=-", 1000, RangeAsk::Whole, 0, 0},
      {"bytes=+1-2", 1000, RangeAsk::Whole, 0, 0},
      {"bytes=99999999999999999999-", 1000, RangeAsk::Whole, 0, 0},
      {"items=0-1", 1000, RangeAsk::Whole, 0, 0},
      {"", 1000, RangeAsk::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    ByteRange range;
    EXPECT_EQ(ParseRange(c.header, c.size, &range), c.ask) << c.header;
    if (c.ask == RangeAsk::One) {
      EXPECT_EQ(range.first, c.first) << c.header;
      EXPECT_EQ(range.last, c.last) << c.header;
    }
  }
  // The same moment is checked in both directions, so formatting and parsing must agree on it.
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  std::time_t t = 0;
  EXPECT_TRUE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", &t));
  EXPECT_EQ(t, 784111777);
  // Only the fixed-length GMT form is accepted: the two older HTTP date forms, an unknown month, a
  // day of 36 and empty text are refused.
  for (const char* bad : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 36 Nov 1994 08:49:37 GMT", ""})
    EXPECT_FALSE(ParseHttpDate(bad, &t)) << bad;
  // The list may hold several tags, and a W/ prefix is left out of the comparison, so a weak tag
  // matches the strong one with the same text.
  EXPECT_TRUE(TagListMatches("\"a\", \"b\"", "\"b\""));
  EXPECT_TRUE(TagListMatches("W/\"b\"", "\"b\""));
  EXPECT_FALSE(TagListMatches("\"a\"", "\"b\""));
  EXPECT_FALSE(TagListMatches("", "\"b\""));
}

// The validators are formatted by hand on every answer from disk: the same text as printf and
// strftime give, across the widths of each field.
TEST(FileAnswerParts, ValidatorsAsPrintfFormatsThem) {
  // From the epoch, a single hex digit, to the last second that has a four-digit year; the leap
  // day checks the calendar arithmetic.
  const std::time_t times[] = {0, 784111777, 951782400 /* 29 Feb 2000 */, 1700000000,
                               253402300799 /* 31 Dec 9999 */};
  // The last value is the largest signed 64-bit size, 16 hex digits wide.
  const off_t sizes[] = {0, 1, 4096, 0x7fffffffffffffff};
  for (std::time_t t : times) {
    struct tm tm;
    ::gmtime_r(&t, &tm);
    char want[64];
    std::strftime(want, sizeof want, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    EXPECT_EQ(HttpDate(t), want) << t;
    for (off_t size : sizes) {
      FileStamp stamp;
      stamp.inode = 77;
      stamp.size = size;
      stamp.modified.tv_sec = t;
      const std::string tag = EntityTag(stamp);
      char prefix[64];
      // The tag starts with the time in seconds and the size, both in hex: 784111777 and 4096 give
      // 2ebc98a1-1000- after the opening quote.
      std::snprintf(prefix, sizeof prefix, "\"%llx-%llx-", static_cast<unsigned long long>(t),
                    static_cast<unsigned long long>(size));
      // There must be at least one digit between the prefix and the closing quote. This is fatal
      // because the length computed for the substring below would wrap around on a shorter tag.
      ASSERT_GT(tag.size(), std::strlen(prefix) + 1) << tag;
      EXPECT_EQ(tag.substr(0, std::strlen(prefix)), prefix) << tag;
      const std::string hash =
          tag.substr(std::strlen(prefix), tag.size() - std::strlen(prefix) - 1);
      EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
      // Like printf's %llx, the last field has no leading zeros, and zero itself is a single
      // digit.
      EXPECT_TRUE(hash.size() == 1 || hash[0] != '0') << tag;
      EXPECT_EQ(tag.back(), '"') << tag;
      stamp.inode = 78;  // another file of the same size and date: another tag
      EXPECT_NE(EntityTag(stamp), tag);
    }
  }
}

}  // namespace
}  // namespace tobble::testing
