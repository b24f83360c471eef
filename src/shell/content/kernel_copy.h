#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace tobble {

// Copies the file `source` to the new file `target` (created, never written through a link)
// without reading it into this process: a reflink where the file system shares blocks, else
// copy_file_range, else a stream through a small buffer. Not flushed. Fails with the reason (and
// no `target` left) when it cannot, or when `stop` was set on the way.
Status CopyFileByKernel(const std::filesystem::path& source, const std::filesystem::path& target,
                        const std::atomic<bool>& stop);

}  // namespace tobble
