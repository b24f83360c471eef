#pragma once

#include <cstddef>
#include <string_view>

namespace tobble {

// What the handler makes of a request path before it touches any file.
enum class TargetVerdict {
  Ok,
  Malformed,  // empty or not starting with "/": would not map into the content root
  TooLong,    // longer than any file name the content root can hold
  Climbs,     // holds a ".." segment
};

inline constexpr std::size_t kMaxTargetLength = 2048;
inline constexpr std::size_t kMaxSegmentLength = 255;

// One pass over the path (query already cut). The listener resolves dot segments itself, so a
// ".." only arrives here from a future listener or an unusual client; the check stays cheap.
TargetVerdict ClassifyTarget(std::string_view path);

// The Content-Type for a file name by its extension; "application/octet-stream" when unknown.
const char* ContentTypeFor(std::string_view path);

}  // namespace tobble
