#pragma once

#include <cstddef>
#include <string>

namespace tobble {

// Writes `size` bytes to `path` through a temporary file in the same directory that is renamed
// into place, creating missing directories first. A crash or a full disk leaves either the old
// file or the whole new one, never a part. Returns an empty string on success, else the reason.
std::string WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

}  // namespace tobble
