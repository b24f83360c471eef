/*
 * Splits a raw request target into a decoded path and decoded query pairs for DevRequest.
 * ParseTarget works left to right and stops at the first error, so a failed call can leave the
 * request partly filled.
 */
#include "dev_target.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace devserver {
namespace {

// Compares whole segments, so "/a/../b" matches while "/a..b" and "/..." do not. Running to
// path.size() inclusive covers a last segment with no slash after it.
bool HasDotDotSegment(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start == 2 && path.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// One name or value of a form-encoded query: '+' is a space, then percent-escapes.
bool DecodeFormPart(std::string_view part, std::string* out) {
  // '+' is replaced before unescaping so that an escaped plus survives: "a+b%2Bc" becomes "a b+c".
  std::string text(part);
  for (char& c : text)
    if (c == '+') c = ' ';
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(text.c_str(), nullptr),
                                                   &g_free);
  if (!decoded) return false;
  *out = decoded.get();
  return true;
}

}  // namespace

tobble::Status ParseTarget(std::string_view target, DevRequest* req) {
  if (target.empty() || target.front() != '/')
    return tobble::Status::Error("the target must be a path");
  const size_t mark = target.find('?');
  const std::string raw_path(target.substr(0, mark));
  // Listing "/" as illegal makes GLib return null for "%2F", which would otherwise add a segment.
  std::unique_ptr<char, decltype(&g_free)> path(g_uri_unescape_string(raw_path.c_str(), "/"),
                                                &g_free);
  if (!path) return tobble::Status::Error("malformed path");
  req->path = path.get();
  if (HasDotDotSegment(req->path))
    return tobble::Status::Error("path climbs out of the content folder");
  if (mark == std::string_view::npos) return tobble::Status::Ok();
  // name=value pairs split by "&"; empty pairs are skipped, as browsers send them.
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (pair.empty()) continue;
    // Without '=' the value stays empty; "a=b=c" gives "b=c".
    const size_t eq = pair.find('=');
    std::string name, value;
    if (!DecodeFormPart(pair.substr(0, eq), &name) ||
        (eq != std::string_view::npos && !DecodeFormPart(pair.substr(eq + 1), &value)))
      return tobble::Status::Error("malformed query");
    // A repeated name keeps its last value.
    req->query[name] = value;
  }
  return tobble::Status::Ok();
}

}  // namespace devserver
