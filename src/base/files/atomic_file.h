#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tobble {

// Writes `data` to a temporary file beside `target`, flushes it to disk and renames it over
// `target`: a reader sees the old file or the whole new one, never a part. Missing parent
// directories are created. Fails with the reason (the temporary file is removed then).
Status WriteFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> data);

// Same, for a file already written at `temporary` (in the same directory): flush and rename.
Status CommitFileAtomically(const std::filesystem::path& temporary,
                            const std::filesystem::path& target);

// The writer itself, relative to an open directory: `name` is a path relative to `dir_fd` (or
// absolute, with AT_FDCWD) whose directory exists. The temporary file is created beside it with
// O_EXCL, so nothing already at that name is written through. `shown` names the target in the
// failure's reason.
Status WriteAtomicallyAt(int dir_fd, const std::filesystem::path& name,
                         std::span<const uint8_t> data, const std::filesystem::path& shown);

// A fresh temporary name beside `target` (not created).
std::filesystem::path TemporaryPathFor(const std::filesystem::path& target);

// True for a file name of the writers above that another process left behind (a run that was
// killed or lost power before its rename): the process its name carries has ended. The names
// of this process's writes in flight, and of any process still running, are not.
bool IsLeftoverTemporary(std::string_view name);

// The same for a file on disk, which also tells a writer's number that the system has since
// handed to another process: a file last written before the process of that number started.
bool IsLeftoverTemporaryFile(const std::filesystem::path& file);

}  // namespace tobble
