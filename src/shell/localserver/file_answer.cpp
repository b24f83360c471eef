/*
 * Builds the answer for a file whose stamp and contents the caller already has: whole, one range
 * of it, "not modified" or "range not satisfiable". FileAnswer first settles which validators
 * describe the file, then weighs the request's conditions against them, then its range, and only
 * then attaches a body. The helpers read and write the header forms this needs: dates, entity tags
 * and byte ranges. A header that cannot be read is treated as absent, so the answer falls back to
 * the full file.
 */
#include "shell/localserver/internal/file_answer.h"

#include <algorithm>
#include <cstring>

#include "shell/localserver/request_target.h"

namespace tobble {
namespace {

using listener::Response;

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only, no sign, no overflow.
bool ParseCount(std::string_view s, std::uint64_t* value) {
  // Nineteen digits cannot overflow: 9999999999999999999 is still below 2^64. Longer numbers are
  // refused even when they would fit.
  if (s.empty() || s.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

bool ParseTwo(std::string_view s, int* value) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
  *value = (s[0] - '0') * 10 + (s[1] - '0');
  return true;
}

// Drops the weak mark, so that W/"x" and "x" compare equal, as If-None-Match asks for.
std::string_view Opaque(std::string_view tag) {
  if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  return tag;
}

// The Date of this second, formatted once per second on each thread that answers.
const std::string& DateNow() {
  // Per thread, so no lock is needed. The returned text is rewritten by a later call on the same
  // thread, so it is to be copied, not kept.
  thread_local std::time_t second = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != second) {
    second = now;
    text = HttpDate(now);
  }
  return text;
}

// Whether a range may be taken: without If-Range always, with it only while it still names this
// file (its strong ETag, or its Last-Modified to the second).
bool RangeStillApplies(std::string_view if_range, const std::string& tag, std::time_t modified) {
  if_range = Trim(if_range);
  if (if_range.empty()) return true;
  if (if_range.front() == '"') return if_range == tag;
  // A weak tag does not promise identical bytes, and pieces of two states of a file must not be
  // joined.
  if (if_range.substr(0, 2) == "W/") return false;
  std::time_t date;
  // Equality, not "no newer than": a file replaced by an older one must not continue a range
  // either.
  return ParseHttpDate(if_range, &date) && date == modified;
}

}  // namespace

bool Settled(const FileStamp& stamp) {
  // Until a file has been still this long, a further write could leave its times unchanged, and
  // one tag would then name two contents. Last touched at 100, it is unsettled at 101 and settled
  // at 102; times in the future count as unsettled.
  constexpr std::time_t kSettledSeconds = 2;
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::time_t last = std::max(stamp.modified.tv_sec, stamp.changed.tv_sec);
  return now.tv_sec - last >= kSettledSeconds;
}

AnswerConditions AnswerConditions::Of(const listener::Request& request) {
  AnswerConditions c;
  c.ifNoneMatch = request.Header("If-None-Match");
  c.ifModifiedSince = request.Header("If-Modified-Since");
  c.range = request.Header("Range");
  // If-Range means nothing without a Range, so it is read only along with one.
  if (!c.range.empty()) c.ifRange = request.Header("If-Range");
  c.rangesApply = request.method == "GET";
  return c;
}

HeldConditions::HeldConditions(const AnswerConditions& c)
    : ifNoneMatch(c.ifNoneMatch),
      ifModifiedSince(c.ifModifiedSince),
      range(c.range),
      ifRange(c.ifRange),
      rangesApply(c.rangesApply) {}

AnswerConditions HeldConditions::View() const {
  // Filled by position: the order here must follow the fields of AnswerConditions.
  return {ifNoneMatch, ifModifiedSince, range, ifRange, rangesApply};
}

void AddCommonHeaders(Response& response, const AnswerHeaders& headers) {
  response.headers.emplace_back("Date", DateNow());
  if (headers.crossOriginIsolated) {
    // Browsers isolate a page only when both headers are present, so they are added as a pair.
    response.headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
    response.headers.emplace_back("Cross-Origin-Embedder-Policy", "require-corp");
  }
}

std::string EntityTag(const FileStamp& stamp) {
  // Which file and which state of it: a file renamed into place or changed in place gets
  // another tag even with the same size and modification time.
  std::uint64_t h = 1469598103934665603ull;
  // Takes a number byte by byte, lowest first, so the order of the calls below is part of the tag.
  auto mix = [&h](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  };
  mix(static_cast<std::uint64_t>(stamp.device));
  mix(static_cast<std::uint64_t>(stamp.inode));
  mix(static_cast<std::uint64_t>(stamp.changed.tv_sec));
  mix(static_cast<std::uint64_t>(stamp.changed.tv_nsec));
  // Formatted by hand: this runs for every answer read from disk.
  std::string text;
  // Three numbers of at most 16 hex digits, two dashes and two quotes: 52 characters.
  text.reserve(52);
  auto hex = [&text](std::uint64_t v) {
    char digits[16];
    int n = 0;
    // The digits come out lowest first and are appended in reverse; the do-while makes zero "0"
    // rather than nothing.
    do {
      digits[n++] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v != 0);
    while (n > 0) text += digits[--n];
  };
  text += '"';
  hex(static_cast<std::uint64_t>(stamp.modified.tv_sec));
  text += '-';
  hex(static_cast<std::uint64_t>(stamp.size));
  text += '-';
  hex(h);
  text += '"';
  return text;
}

std::string HttpDate(std::time_t time) {
  struct tm tm;
  ::gmtime_r(&time, &tm);
  // "Sun, 06 Nov 1994 08:49:37 GMT", by hand rather than through printf's parsing.
  std::string text = "Ddd, 00 Mmm 0000 00:00:00 GMT";
  // Overwrites two digits in place; the offsets used below are columns of the template above.
  auto two = [&text](std::size_t at, int v) {
    text[at] = static_cast<char>('0' + v / 10 % 10);
    text[at + 1] = static_cast<char>('0' + v % 10);
  };
  text.replace(0, 3, kDays[tm.tm_wday], 3);
  two(5, tm.tm_mday);
  text.replace(8, 3, kMonths[tm.tm_mon], 3);
  const int year = tm.tm_year + 1900;
  // The year goes in as two pairs: 1994 is 19 at column 12 and 94 at column 14.
  two(12, year / 100);
  two(14, year % 100);
  two(17, tm.tm_hour);
  two(20, tm.tm_min);
  two(23, tm.tm_sec);
  return text;
}

bool ParseHttpDate(std::string_view s, std::time_t* time) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"; the obsolete forms are ignored like any unreadable date.
  s = Trim(s);
  // The length and the separators are checked first, so each fixed column read below exists. The
  // weekday is not compared with the date.
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT")
    return false;
  struct tm tm {};
  int month = -1;
  for (int m = 0; m < 12; ++m)
    if (s.substr(8, 3) == kMonths[m]) month = m;
  int century, year;
  if (month < 0 || !ParseTwo(s.substr(5, 2), &tm.tm_mday) || !ParseTwo(s.substr(12, 2), &century) ||
      !ParseTwo(s.substr(14, 2), &year) || !ParseTwo(s.substr(17, 2), &tm.tm_hour) ||
      !ParseTwo(s.substr(20, 2), &tm.tm_min) || !ParseTwo(s.substr(23, 2), &tm.tm_sec))
    return false;
  // Second 60 is allowed for leap seconds. The day is not checked against its month: timegm
  // carries 31 Feb 1994 over to 3 March.
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    return false;
  tm.tm_mon = month;
  tm.tm_year = century * 100 + year - 1900;
  *time = ::timegm(&tm);
  return true;
}

bool TagListMatches(std::string_view list, std::string_view tag) {
  // Tags are compared without their weak marks on both sides.
  const std::string_view want = Opaque(tag);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Splitting at each comma does no harm to tags from EntityTag, which hold only hex digits and
    // dashes between their quotes.
    const std::string_view item = Trim(list.substr(0, comma));
    if (item == "*" || (!item.empty() && Opaque(item) == want)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// `range` is set only when the result is One, with both ends inclusive. A header that is malformed
// or in another unit gives Whole, as if it had not been sent; Unsatisfiable is kept for
// well-formed ranges that select no byte.
RangeAsk ParseRange(std::string_view header, std::uint64_t size, ByteRange* range) {
  header = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  // The length test comes first, as std::equal reads as many characters of the header as the unit
  // has.
  if (header.size() <= kUnit.size() ||
      !std::equal(kUnit.begin(), kUnit.end(), header.begin(), [](char a, char b) {
        if (b >= 'A' && b <= 'Z') b += 'a' - 'A';
        return a == b;
      }))
    return RangeAsk::Whole;
  std::string_view bounds = Trim(header.substr(kUnit.size()));
  if (bounds.find(',') != std::string_view::npos) return RangeAsk::Whole;  // several: all of it
  const std::size_t dash = bounds.find('-');
  if (dash == std::string_view::npos) return RangeAsk::Whole;
  const std::string_view from = Trim(bounds.substr(0, dash));
  const std::string_view to = Trim(bounds.substr(dash + 1));
  std::uint64_t first = 0, last = 0;
  if (from.empty()) {  // the last `to` bytes
    if (!ParseCount(to, &last)) return RangeAsk::Whole;
    if (last == 0 || size == 0) return RangeAsk::Unsatisfiable;
    // "-500" of 2000 bytes gives 1500 to 1999; of 200 bytes it gives the whole file, 0 to 199.
    range->first = size - std::min(last, size);
    range->last = size - 1;
    return RangeAsk::One;
  }
  if (!ParseCount(from, &first)) return RangeAsk::Whole;
  if (to.empty()) {
    // An open end is taken as the largest number and cut to the file's last byte below.
    last = UINT64_MAX;
  } else if (!ParseCount(to, &last) || last < first) {
    return RangeAsk::Whole;
  }
  // An empty file always stops here, which keeps `size - 1` below from wrapping around.
  if (first >= size) return RangeAsk::Unsatisfiable;
  range->first = first;
  range->last = std::min(last, size - 1);
  return RangeAsk::One;
}

Response FileAnswer(const FileStamp& stamp, std::shared_ptr<const std::string> bytes, UniqueFd fd,
                    std::string_view path, const AnswerConditions& c, const AnswerHeaders& headers,
                    const Validators* known) {
  Validators formatted;
  // A file changed too recently goes out without ETag and Last-Modified unless the caller passes
  // validators. Its conditions are then not applied, so the answer cannot be a 304.
  if (!known && Settled(stamp)) {
    formatted = Validators::Of(stamp);
    known = &formatted;
  }
  const std::time_t modified = stamp.modified.tv_sec;
  const auto size = static_cast<std::uint64_t>(stamp.size);
  bool not_modified = false;
  if (!known) {
    // Nothing to compare with: the answer is the file itself.
  } else if (!c.ifNoneMatch.empty()) {
    // If-None-Match decides alone when present: If-Modified-Since is not consulted even if no tag
    // matches.
    not_modified = TagListMatches(c.ifNoneMatch, known->tag);
  } else if (!c.ifModifiedSince.empty()) {
    std::time_t since;
    not_modified = ParseHttpDate(c.ifModifiedSince, &since) && modified <= since;
  }
  ByteRange range;
  RangeAsk ask = RangeAsk::Whole;
  // A 304 comes before any range. If-Range without validators to compare with gives the whole
  // file.
  if (!not_modified && c.rangesApply && !c.range.empty() &&
      (c.ifRange.empty() || (known && RangeStillApplies(c.ifRange, known->tag, modified))))
    ask = ParseRange(c.range, size, &range);
  Response r;
  r.headers.reserve(10);
  r.headers.emplace_back("Content-Type", ContentTypeFor(path));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  // The strings can be moved out only here, after the conditions above have used the tag.
  if (known == &formatted) {  // formatted for this answer alone
    r.headers.emplace_back("ETag", std::move(formatted.tag));
    r.headers.emplace_back("Last-Modified", std::move(formatted.lastModified));
  } else if (known) {
    r.headers.emplace_back("ETag", known->tag);
    r.headers.emplace_back("Last-Modified", known->lastModified);
  }
  // Kept, but asked about again before each use: the content root changes under the page.
  r.headers.emplace_back("Cache-Control", "no-cache");
  AddCommonHeaders(r, headers);
  // Both early returns carry the headers gathered so far and no body.
  if (not_modified) {
    r.status = 304;
    return r;
  }
  if (ask == RangeAsk::Unsatisfiable) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  r.status = 200;
  std::uint64_t offset = 0, length = size;
  if (ask == RangeAsk::One) {
    r.status = 206;
    offset = range.first;
    // Both ends count: "bytes=100-199" is 100 bytes from offset 100.
    length = range.last - range.first + 1;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" +
                                                std::to_string(size));
  }
  if (bytes) {
    // The whole file shares the string already in memory; a part of it is copied. When `bytes` is
    // set, `fd` is not used.
    if (length == bytes->size())
      r.bytes = std::move(bytes);
    else
      r.bytes = std::make_shared<const std::string>(*bytes, offset, length);
  } else {
    r.file = std::move(fd);
    r.fileOffset = offset;
    r.fileSize = length;
  }
  return r;
}

}  // namespace tobble
