#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/beneath.h"

namespace tobble {

// The installer's writes into the content root, with the local server's beneath-the-root rules:
// every step is taken below an open folder, by name, and no symbolic link is ever followed, so
// nothing planted in the content root can send a write outside it. `root` itself is taken as
// given; the *At forms work below a root already open (`root_fd`) and name `shown_root` in
// messages.

// Makes every directory of `relative` beneath the root (which must exist). The installer owns
// the content root: a file or symbolic link standing where a directory is needed is removed
// (the link itself, never what it points to) and named in `replaced`. Fails with the reason
// when a directory cannot be made.
Status MakeDirectoriesBeneath(const std::filesystem::path& root,
                              const std::filesystem::path& relative,
                              std::vector<std::filesystem::path>* replaced);
// `opened`, when given, receives the last directory, open (O_PATH); `created` whether this
// call made it (so nothing stands in it yet).
Status MakeDirectoriesBeneathAt(int root_fd, const std::filesystem::path& shown_root,
                                const std::filesystem::path& relative,
                                std::vector<std::filesystem::path>* replaced,
                                UniqueFd* opened = nullptr, bool* created = nullptr);

// The other way round: a directory standing at `relative` beneath the root, where a file goes,
// is removed with everything in it (links inside are removed, not followed; a link at that name
// is left for the rename that replaces it) and named in `removed`. Fails with the reason when it
// cannot go.
Status RemoveDirectoryWhereFileGoes(const std::filesystem::path& root,
                                    const std::filesystem::path& relative,
                                    std::vector<std::filesystem::path>* removed);
Status RemoveDirectoryWhereFileGoesAt(int root_fd, const std::filesystem::path& shown_root,
                                      const std::filesystem::path& relative,
                                      std::vector<std::filesystem::path>* removed);

// Whether a regular file (not a link, not through one) stands at `relative` beneath `root`.
bool RegularFileBeneath(const std::filesystem::path& root, std::string_view relative);

// Removes the regular file at `relative` beneath `root`, if one is there; a link or folder at
// that name is left alone.
void RemoveFileBeneath(const std::filesystem::path& root, std::string_view relative);

// The first word of the file at `relative` beneath `root`; empty when there is none (or only a
// link).
std::string ReadWordBeneath(const std::filesystem::path& root, std::string_view relative);

struct LeftoverSweep {
  std::vector<std::filesystem::path> removed;
  // Another process holds the folder's lock: its writes in flight were left alone.
  bool inUseElsewhere = false;
};

// Removes the temporary files that an interrupted run of the atomic writers left anywhere
// beneath `root` (never following symbolic links): those whose process has ended, and none at
// all while another process holds the folder's lock.
LeftoverSweep RemoveLeftoverTemporaries(const std::filesystem::path& root);

}  // namespace tobble
