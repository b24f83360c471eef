#pragma once

#include <filesystem>
#include <string>

#include "base/files/folder_lock.h"

namespace tobble {

// The shell's read-only folders: the web content the local server falls back to, the
// configuration (settings file and scenes) kept apart from it, and the icon theme folder.
struct DataDirs {
  std::filesystem::path packaged;
  std::filesystem::path config;
  std::filesystem::path icons;
};

// Where a build of the shell keeps them: its build tree and its configured install folder
// (`<prefix>/share/<folder>`, the folder the brand names).
struct DataDirPlaces {
  std::filesystem::path build_dir;
  std::filesystem::path installed;
};

// The folders for the program at `exe`, first of:
// 1. `data_dir_env` (TOBBLE_DATA_DIR) when set: a folder laid out like share/<folder>;
// 2. `<prefix>/share/<folder>` when it holds the configuration, for a program in `<prefix>/bin`
//    or `<prefix>/libexec/<folder>`: an install under any prefix, or an unpacked package;
// 3. the build tree's `packaged/` and `config/` when the program lies in that build tree;
// 4. the configured install folder.
DataDirs FindDataDirs(const std::filesystem::path& exe, const DataDirPlaces& places,
                      const std::string& data_dir_env);

// The content root is served on the local port: a data folder inside it would serve the
// preferences and the archive copy, and a content root inside the data folder would let the
// installer's clean-ups reach the data. Throws ConfigError naming both when, once links are
// resolved, they are one folder or one lies inside the other.
void CheckFoldersApart(const std::filesystem::path& cache, const std::filesystem::path& data);

// The content root and the data folder are one running shell's alone: a second one on them
// would remove the first's files in flight and write over its preferences.
struct FolderLocks {
  FolderLock cache;
  FolderLock data;
};

// Locks both (they must exist) for as long as the result lives. Throws ConfigError naming the
// folder and, when its lock file says, the process that holds it.
FolderLocks LockFolders(const std::filesystem::path& cache, const std::filesystem::path& data);

}  // namespace tobble
