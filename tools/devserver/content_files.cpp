/*
 * Turns a request path into a file of the content folder and answers with its bytes, type and
 * validators. ServeContent drives it all: it refuses bad methods and paths, opens the file, and
 * builds the tag and date from the open descriptor's metadata. NotModified compares those with the
 * request's headers before anything is read. Only when the client's copy is stale are the contents
 * loaded and their type guessed.
 */
#include "content_files.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "base/files/beneath.h"

namespace devserver {
namespace {

// Compares whole segments between slashes, so "a/../b" and ".." are caught while "a..b" and "..."
// pass as ordinary names.
bool HasDotDot(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return false;
}

// Appends until read returns 0 at end of file, since one call may deliver less than asked. A call
// interrupted by a signal is repeated. On failure, out may already hold part of the file.
bool ReadAll(int fd, std::string* out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

// Guesses from both the name's extension and the bytes, so it needs the body already read. The
// strings from GLib belong to the caller, hence g_free as the deleter.
std::string MimeType(const std::string& name, const std::string& data) {
  gboolean uncertain = FALSE;
  std::unique_ptr<char, decltype(&g_free)> type(
      g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(data.data()), data.size(),
                           &uncertain),
      &g_free);
  std::unique_ptr<char, decltype(&g_free)> mime(g_content_type_get_mime_type(type.get()), &g_free);
  return mime ? mime.get() : "application/octet-stream";
}

// The file's validators, as a static server makes them: its inode, size and modification time
// (to the nanosecond, so a rewrite within a second changes the tag).
std::string EntityTag(const struct stat& st) {
  // Room for four 64-bit numbers in hex, at most 16 digits each, plus punctuation. Inode 26, size
  // 255 and time 16 s with 0 ns give "1a-ff-10.0", quotes included.
  char tag[96];
  std::snprintf(
      tag, sizeof tag, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(st.st_ino),
      static_cast<unsigned long long>(st.st_size),
      static_cast<unsigned long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  return tag;
}

// The names come from fixed tables because HTTP dates are English whatever the locale. Time 0
// gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string HttpDate(std::time_t time) {
  std::tm tm{};
  gmtime_r(&time, &tm);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

// Accepts the one form HttpDate writes, with nothing after it. On failure *time is untouched and
// NotModified ignores the header, so the client gets the full file.
bool ParseHttpDate(const std::string& text, std::time_t* time) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return false;
  *time = timegm(&tm);
  return true;
}

// If-None-Match (a list of tags, or "*") wins over If-Modified-Since, as in any static server.
bool NotModified(const DevRequest& req, const std::string& tag, std::time_t modified) {
  const std::string list = req.Header("If-None-Match");
  if (!list.empty()) {
    if (list.find('*') != std::string::npos) return true;
    size_t at = 0;
    while (at < list.size()) {
      // With no further comma, find returns npos and min cuts it to the end of the list; at then
      // passes the end and the loop stops.
      size_t comma = std::min(list.find(',', at), list.size());
      std::string one = list.substr(at, comma - at);
      one.erase(0, one.find_first_not_of(" \t"));
      one.erase(one.find_last_not_of(" \t") + 1);
      // The weak mark is dropped, so W/"x" matches "x".
      if (one.rfind("W/", 0) == 0) one.erase(0, 2);
      if (one == tag) return true;
      at = comma + 1;
    }
    // Tags were sent and none matched: the file counts as changed, without a look at the date.
    return false;
  }
  std::time_t since = 0;
  const std::string date = req.Header("If-Modified-Since");
  // The header carries whole seconds, so equal times must count as unchanged.
  return !date.empty() && ParseHttpDate(date, &since) && modified <= since;
}

}  // namespace

DevResponse ServeContent(const DevRequest& req, const std::string& content_dir) {
  if (req.method != "GET" && req.method != "HEAD")
    return DevResponse::Text(405, "method not allowed");
  if (HasDotDot(req.path)) return DevResponse::Text(400, "path climbs out of the content folder");
  if (content_dir.empty()) return DevResponse::Text(404, "no content folder");
  // Opened beneath the folder: "//etc/x" names the folder's etc/x, and no link is followed.
  // Non-blocking, so a FIFO (or anything else that waits for a peer) never holds the server up:
  // only regular files are read.
  std::string name = req.path;
  constexpr int kFlags = O_RDONLY | O_NONBLOCK;
  tobble::UniqueFd fd = tobble::OpenBeneath(content_dir, name, kFlags);
  struct stat st;
  // A directory opens read-only like a file, and fstat tells them apart. "/docs" then becomes
  // "/docs/index.html", and the changed name also feeds the type guess below.
  if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    name += "/index.html";
    fd = tobble::OpenBeneath(content_dir, name, kFlags);
  }
  // Runs fstat again because the descriptor may now be the index file. Asking the descriptor
  // rather than the path means the file checked is the file read.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return DevResponse::Text(404, "not found");
  DevResponse r;
  const std::string tag = EntityTag(st);
  r.headers.emplace_back("ETag", tag);
  r.headers.emplace_back("Last-Modified", HttpDate(st.st_mtim.tv_sec));
  if (NotModified(req, tag, st.st_mtim.tv_sec)) {
    r.status = 304;
    r.contentType = "application/octet-stream";
    return r;
  }
  // The error answer replaces r entirely, so no partial body or validators go out with it.
  if (!ReadAll(fd.get(), &r.body)) return DevResponse::Text(500, "cannot read file");
  r.contentType = MimeType(std::filesystem::path(name).filename().string(), r.body);
  return r;
}

}  // namespace devserver
