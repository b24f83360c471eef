#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tobble {

// Writes `data` to a temporary file beside `target`, flushes it to disk and renames it over
// `target`: a reader sees the old file or the whole new one, never a part. Missing parent
// directories are created. Returns false with the reason in `error` (the temporary file is
// removed then).
bool WriteFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> data,
                         std::string* error);

// Same, for a file already written at `temporary` (in the same directory): flush and rename.
bool CommitFileAtomically(const std::filesystem::path& temporary,
                          const std::filesystem::path& target, std::string* error);

// A fresh temporary name beside `target` (not created).
std::filesystem::path TemporaryPathFor(const std::filesystem::path& target);

}  // namespace tobble
