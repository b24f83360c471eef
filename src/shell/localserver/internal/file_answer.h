#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "net/listener.h"
#include "shell/localserver/internal/file_memo.h"

namespace tobble {

// The headers of a request that shape a file's answer: its validators and the range it asks
// for. Views into the request, valid during the handler's call.
struct AnswerConditions {
  std::string_view ifNoneMatch;
  std::string_view ifModifiedSince;
  std::string_view range;
  std::string_view ifRange;
  bool rangesApply = true;  // only a GET takes a range

  static AnswerConditions Of(const listener::Request& request);
};

// The same kept past the handler's call, for a request that waits for a download.
struct HeldConditions {
  std::string ifNoneMatch;
  std::string ifModifiedSince;
  std::string range;
  std::string ifRange;
  bool rangesApply = true;

  HeldConditions() = default;
  explicit HeldConditions(const AnswerConditions& conditions);
  AnswerConditions View() const;
};

// What every answer of the local server carries besides its own headers.
struct AnswerHeaders {
  // Cross-Origin-Opener-Policy and -Embedder-Policy, which give the page SharedArrayBuffer.
  bool crossOriginIsolated = false;

  bool operator==(const AnswerHeaders&) const = default;
};

// Date, and the isolation headers when they are asked for.
void AddCommonHeaders(listener::Response& response, const AnswerHeaders& headers);

// The answer for a regular file that `stamp` describes, its body in `bytes` or else read from
// `fd`: 200 with the whole file; 304 when the request's If-None-Match (or, without one,
// If-Modified-Since) matches; 206 with Content-Range for one satisfiable byte range (several
// ranges, or one the If-Range no longer matches, get the whole file); 416 with
// "Content-Range: bytes */<length>" for a range past the end. Each carries Accept-Ranges, a
// Cache-Control that has the browser revalidate, the common headers and, once the file has
// settled, its ETag and Last-Modified; a file changed a moment ago has no validators (its stamp
// could stay the same through another change), so it is never 304 and an If-Range never
// matches it. `validators` may be given when they are at hand (a settled file's; null: formatted
// here when it has settled).
listener::Response FileAnswer(const FileStamp& stamp, std::shared_ptr<const std::string> bytes,
                              UniqueFd fd, std::string_view path,
                              const AnswerConditions& conditions, const AnswerHeaders& headers,
                              const Validators* validators = nullptr);

// File times tick coarsely: a file changed within the last tick could change again, in place and
// to the same size, without its times moving. Only a file left alone for a while (two seconds)
// is known by its stamp: kept in memory, or named by validators.
bool Settled(const FileStamp& stamp);

// The pieces, for their own tests.
std::string EntityTag(const FileStamp& stamp);
// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), whatever the process's locale.
std::string HttpDate(std::time_t time);
bool ParseHttpDate(std::string_view text, std::time_t* time);
// Whether an If-None-Match list names `tag` (weak comparison; "*" names any).
bool TagListMatches(std::string_view list, std::string_view tag);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
enum class RangeAsk { Whole, One, Unsatisfiable };
// A Range header against a file of `size` bytes. Anything but one well-formed "bytes" range asks
// for the whole file.
RangeAsk ParseRange(std::string_view header, std::uint64_t size, ByteRange* range);

}  // namespace tobble
