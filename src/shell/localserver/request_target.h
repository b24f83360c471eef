#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tobble {

// What the handler makes of a request path before it touches any file.
enum class TargetVerdict {
  Ok,
  Malformed,  // not a path, a bad escape, an escaped "/" or NUL, or a name that is not UTF-8
  TooLong,    // longer than any file name the content root can hold
  Climbs,     // holds a ".." segment
  Hidden,     // a segment starts with "." (not web content: the writer's temporaries, say)
};

inline constexpr std::size_t kMaxTargetLength = 2048;
inline constexpr std::size_t kMaxSegmentLength = 255;

// The path part of a raw target as received: the part before the first "?" (a "?" at the very
// start is kept), with "index.html" added to a path that ends in "/" (the bare root included), as
// a static server answers a folder. Nothing is decoded or folded. This is what the content server
// is asked for.
std::string RawFilePath(std::string_view target);

// The file a raw file path names: percent-escapes decoded (RFC 3986: "+" is a plus, an escape is
// "%" and two hex digits) into UTF-8, then the segment rules on the decoded name, so "%2e%2e" is
// a climb like "..". An escaped "/" or NUL, a broken escape or bytes that are not UTF-8 make it
// Malformed. `decoded` holds the file path when the verdict is Ok.
TargetVerdict DecodeFilePath(std::string_view raw, std::string* decoded);

// The segment rules on a decoded path. Only a segment of exactly two dots climbs; "." segments
// are left to the file system, which resolves them beneath the root.
TargetVerdict ClassifyTarget(std::string_view path);

// A path for a log line or message: its start only, since targets may run to 16 KiB, and control
// bytes shown as "?".
std::string ShownTarget(std::string_view path);

// The Content-Type for a file name by its extension; "application/octet-stream" when unknown.
const char* ContentTypeFor(std::string_view path);

}  // namespace tobble
