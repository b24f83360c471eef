#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tobble {

// What the handler makes of a request path before it touches any file.
enum class TargetVerdict {
  Ok,
  Malformed,  // empty or not starting with "/": would not map into the content root
  TooLong,    // longer than any file name the content root can hold
  Climbs,     // holds a ".." segment
  Hidden,     // a segment starts with "." (not web content: the writer's temporaries, say)
};

inline constexpr std::size_t kMaxTargetLength = 2048;
inline constexpr std::size_t kMaxSegmentLength = 255;

// The file path a raw target names: the part before the first "?" (a "?" at the very start is
// kept), and "/index.html" for the bare root. Nothing is decoded or folded.
std::string_view FilePathFor(std::string_view target);

// One pass over the file path. The listener passes targets on as received, so "%2e%2e" is an
// ordinary name and only a segment of exactly two dots climbs; "." segments are left to the
// file system, which resolves them beneath the root.
TargetVerdict ClassifyTarget(std::string_view path);

// A path for a log line or message: its start only, since targets may run to 16 KiB.
std::string ShownTarget(std::string_view path);

// The Content-Type for a file name by its extension; "application/octet-stream" when unknown.
const char* ContentTypeFor(std::string_view path);

}  // namespace tobble
