#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/result.h"

namespace tobble {

// Makes every directory of `relative` beneath `root` (which must exist). The installer owns the
// content root: a file or symbolic link standing where a directory is needed is removed and
// named in `replaced`. Fails with the reason when a directory cannot be made.
Status MakeDirectoriesBeneath(const std::filesystem::path& root,
                              const std::filesystem::path& relative,
                              std::vector<std::filesystem::path>* replaced);

// The other way round: a directory standing at `relative` beneath `root`, where a file goes, is
// removed with everything in it (no link followed: a link at that name is left for the rename
// that replaces it) and named in `removed`. The folders on the way must be real ones, as
// MakeDirectoriesBeneath leaves them. Fails with the reason when it cannot go.
Status RemoveDirectoryWhereFileGoes(const std::filesystem::path& root,
                                    const std::filesystem::path& relative,
                                    std::vector<std::filesystem::path>* removed);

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
