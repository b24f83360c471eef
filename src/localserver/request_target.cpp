/*
 * Works out which file a raw request target names, judges that path before it is used, and picks a
 * content type by extension. The functions are pure and share no state, and FilePathFor returns a
 * view into the caller's string. It has to run before ClassifyTarget, which would take a query for
 * part of the last segment.
 */
#include "localserver/request_target.h"

#include <array>
#include <utility>

namespace tobble {

std::string_view FilePathFor(std::string_view target) {
  std::size_t query = target.find('?');
  // "/a.js?v=2" gives "/a.js", and "/?x=1" is cut to "/" and so becomes "/index.html". A leading
  // "?" stays, and ClassifyTarget then calls the target Malformed.
  if (query != std::string_view::npos && query > 0) target = target.substr(0, query);
  if (target == "/") return "/index.html";
  return target;
}

std::string ShownTarget(std::string_view path) {
  constexpr std::size_t kShown = 160;
  if (path.size() <= kShown) return std::string(path);
  return std::string(path.substr(0, kShown)) + "... (" + std::to_string(path.size()) + " bytes)";
}

TargetVerdict ClassifyTarget(std::string_view path) {
  if (path.empty() || path.front() != '/') return TargetVerdict::Malformed;
  if (path.size() > kMaxTargetLength) return TargetVerdict::TooLong;
  // A file name holds neither NUL nor (the listener refuses them) control bytes.
  if (path.find('\0') != std::string_view::npos) return TargetVerdict::Malformed;
  bool hidden = false;
  std::size_t start = 1;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::size_t stop = end == std::string_view::npos ? path.size() : end;
    std::size_t length = stop - start;
    if (length > kMaxSegmentLength) return TargetVerdict::TooLong;
    if (length == 2 && path[start] == '.' && path[start + 1] == '.') return TargetVerdict::Climbs;
    // A hidden segment is only noted, so that a later ".." still decides: "/.a/../b" is Climbs,
    // not Hidden.
    if (length > 1 && path[start] == '.') hidden = true;
    if (end == std::string_view::npos) return hidden ? TargetVerdict::Hidden : TargetVerdict::Ok;
    start = end + 1;
  }
}

namespace {

// Keys must be lower case, since EqualsLower folds only the extension. A size above the number of
// entries would add pairs with an empty name and a null type, which "/a." would match.
constexpr std::array<std::pair<std::string_view, const char*>, 27> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"ogg", "audio/ogg"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"wasm", "application/wasm"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"zip", "application/zip"},
}};

bool EqualsLower(std::string_view ext, std::string_view lower) {
  if (ext.size() != lower.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

const char* ContentTypeFor(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // In "/v1.2/readme" the last dot belongs to a directory, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string_view ext = path.substr(dot + 1);
  for (const auto& [name, type] : kTypes)
    if (EqualsLower(ext, name)) return type;
  return "application/octet-stream";
}

}  // namespace tobble
