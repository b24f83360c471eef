/*
 * Turns the target of a request into a file path, judges whether that path may be looked up, and
 * picks a content type from its extension. A raw target is first cut to its path by RawFilePath,
 * then DecodeFilePath undoes the escapes, checks the encoding and ends in ClassifyTarget, whose
 * verdict it returns. The functions touch no file and share no mutable state, so their results
 * depend on their arguments alone.
 */
#include "shell/localserver/request_target.h"

#include <array>
#include <utility>

namespace tobble {

std::string RawFilePath(std::string_view target) {
  std::size_t query = target.find('?');
  // The query goes first, so that the test for a final "/" sees the path: "/maps/?v=2" becomes
  // "/maps/" and then "/maps/index.html".
  if (query != std::string_view::npos && query > 0) target = target.substr(0, query);
  std::string path(target);
  if (!path.empty() && path.back() == '/') path += "index.html";
  return path;
}

namespace {

// Returns -1 for anything but a hex digit, which DecodeFilePath takes as a broken escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    // Narrowed below for four lead bytes: E0 and F0 would otherwise admit overlong forms, ED the
    // surrogates (ED A0 80 is U+D800), and F4 values past the limit (F4 90 80 80 is U+110000).
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

TargetVerdict DecodeFilePath(std::string_view raw, std::string* decoded) {
  decoded->clear();
  if (raw.empty() || raw.front() != '/') return TargetVerdict::Malformed;
  // Measured with the escapes still in place: "/" and 700 escapes make 2101 bytes and are TooLong,
  // though they would decode to only 701.
  if (raw.size() > kMaxTargetLength) return TargetVerdict::TooLong;
  decoded->reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both digits must lie inside the text. When they don't, or the first is no digit, `high` is
      // -1 and raw[i + 2] is not read. "%41" gives 4 * 16 + 1 = 65, an "A".
      const int high = i + 2 < raw.size() ? HexValue(raw[i + 1]) : -1;
      const int low = high >= 0 ? HexValue(raw[i + 2]) : -1;
      if (low < 0) return TargetVerdict::Malformed;
      c = static_cast<char>(high * 16 + low);
      // An escaped "/" would join two segments into one name no file system holds.
      if (c == '/' || c == '\0') return TargetVerdict::Malformed;
      // Skips the two digits, so a decoded byte is never decoded again: "%252e" ends as the text
      // "%2e", not as a dot.
      i += 2;
    }
    decoded->push_back(c);
  }
  // Checked only once all is decoded, since one character can be spread over several escapes, as
  // in "%C3%A9".
  if (!IsUtf8(*decoded)) return TargetVerdict::Malformed;
  return ClassifyTarget(*decoded);
}

std::string ShownTarget(std::string_view path) {
  // Counted in bytes, so the cut may fall inside a multi-byte character. The size appended below
  // is that of the whole path.
  constexpr std::size_t kShown = 160;
  std::string shown(path.substr(0, kShown));
  // A decoded name may hold control bytes; a log line must stay one line.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  if (path.size() > kShown) shown += "... (" + std::to_string(path.size()) + " bytes)";
  return shown;
}

TargetVerdict ClassifyTarget(std::string_view path) {
  if (path.empty() || path.front() != '/') return TargetVerdict::Malformed;
  if (path.size() > kMaxTargetLength) return TargetVerdict::TooLong;
  // A file name holds neither NUL nor (the listener refuses them) control bytes.
  if (path.find('\0') != std::string_view::npos) return TargetVerdict::Malformed;
  // Remembered rather than returned at once, so that a later segment can still give a graver
  // verdict: "/.a/../b" is Climbs, not Hidden.
  bool hidden = false;
  std::size_t start = 1;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::size_t stop = end == std::string_view::npos ? path.size() : end;
    std::size_t length = stop - start;
    if (length > kMaxSegmentLength) return TargetVerdict::TooLong;
    if (length == 2 && path[start] == '.' && path[start + 1] == '.') return TargetVerdict::Climbs;
    // A lone "." has length 1 and passes, while "..." and "..a" count as hidden. Empty segments,
    // as in "/a//b" or after a final "/", pass too.
    if (length > 1 && path[start] == '.') hidden = true;
    if (end == std::string_view::npos) return hidden ? TargetVerdict::Hidden : TargetVerdict::Ok;
    start = end + 1;
  }
}

namespace {

// Pre-compressed copies (".gz", ".br") are not listed: asked for by their own name they are bytes,
// and a browser must not take them for the file they compress.
constexpr std::array<std::pair<std::string_view, const char*>, 39> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"xhtml", "application/xhtml+xml"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ktx2", "image/ktx2"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"ogg", "audio/ogg"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
    {"opus", "audio/ogg"},
    {"aac", "audio/aac"},
    {"flac", "audio/flac"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"wasm", "application/wasm"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"gltf", "model/gltf+json"},
    {"glb", "model/gltf-binary"},
    {"zip", "application/zip"},
}};

// Folds only ASCII letters of `ext`, independent of the locale; `lower` must already be in lower
// case.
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
  // A dot before the last "/" belongs to a folder: in "/v1.2/data" the dot is at 3 and the slash
  // at 5, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string_view ext = path.substr(dot + 1);
  // Only the text after the last dot counts, so "/a.tar.gz" is looked up as "gz" and falls through
  // to the default.
  for (const auto& [name, type] : kTypes)
    if (EqualsLower(ext, name)) return type;
  return "application/octet-stream";
}

}  // namespace tobble
