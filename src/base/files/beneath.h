#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/files/unique_fd.h"
#include "base/result.h"

namespace tobble {

// Opens `relative` inside `root` with open(2) `flags` (O_CLOEXEC always added) and `mode`.
// Leading slashes are ignored, so "//etc/x" names the root's "etc/x". No symbolic link is
// followed, in any component, the last one included, and a ".." component is refused, so the
// open never leaves the root whatever lies on disk. The root itself is taken as given. On
// failure the result is invalid and errno says why (ELOOP for a link, EXDEV for "..").
UniqueFd OpenBeneath(const std::filesystem::path& root, std::string_view relative, int flags,
                     mode_t mode = 0);

// The same below a folder already open (`root_fd`, O_PATH is enough), for callers that open
// many files under one root and keep it open.
UniqueFd OpenBeneathAt(int root_fd, std::string_view relative, int flags, mode_t mode = 0);

// Writes `bytes` as the file `relative` inside `root` under the same rules: missing folders are
// created on the way (never through a link), the bytes go to a hidden temporary name beside the
// target and are renamed over it, so a reader sees the old file or the whole new one. A link at
// the target's name is replaced, never written through. Fails with the reason.
Status WriteFileBeneath(const std::filesystem::path& root, std::string_view relative,
                        std::string_view bytes);

}  // namespace tobble
