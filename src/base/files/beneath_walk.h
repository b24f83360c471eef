#pragma once

// The pieces under OpenBeneath and WriteFileBeneath: the split of a relative path, and the
// component-by-component walk used where the kernel has no openat2 (and for creating folders).

#include <string>
#include <string_view>
#include <vector>

#include "base/files/beneath.h"

namespace tobble::beneath {

// The components of `relative` without empty ones and "." (so leading slashes fall away).
// False with errno EXDEV when one is "..", EINVAL when the text holds a NUL.
bool SplitComponents(std::string_view relative, std::vector<std::string>* parts);

// A name ending in "/" names a directory: O_DIRECTORY is added to `flags`, and creating a file
// under such a name fails with EISDIR (false).
bool DirectoryIfTrailingSlash(std::string_view relative, int* flags);

// One directory below `dir_fd` by name, never through a link (ELOOP then).
UniqueFd OpenDirectoryStep(int dir_fd, const std::string& name);

// The folder that holds the last of `parts`, opened below `root` one component at a time and made
// where missing (0755), never through a link; invalid with errno set when a step fails.
UniqueFd MakeParentDirectories(UniqueFd root, const std::vector<std::string>& parts);

// Opens the components below `root_fd` one at a time with O_NOFOLLOW.
UniqueFd OpenByComponents(int root_fd, const std::vector<std::string>& parts, int flags,
                          mode_t mode);

// OpenBeneath with the walk only, whatever the kernel offers: tests reach the fallback with it.
UniqueFd OpenBeneathByComponents(const std::filesystem::path& root, std::string_view relative,
                                 int flags, mode_t mode = 0);

}  // namespace tobble::beneath
