#pragma once

#include <filesystem>
#include <string>

namespace tobble {

// The shell's read-only folders: the web content the local server falls back to, the
// configuration (settings file and scenes) kept apart from it, and the icon theme folder.
struct DataDirs {
  std::filesystem::path packaged;
  std::filesystem::path config;
  std::filesystem::path icons;
};

// Where a build of the shell keeps them: its build tree and its configured install folder
// (`<prefix>/share/tobble`).
struct DataDirPlaces {
  std::filesystem::path build_dir;
  std::filesystem::path installed;
};

// The folders for the program at `exe`, first of:
// 1. `data_dir_env` (TOBBLE_DATA_DIR) when set: a folder laid out like share/tobble;
// 2. `<prefix>/share/tobble` when it holds the configuration, for a program in `<prefix>/bin`
//    or `<prefix>/libexec/tobble`: an install under any prefix, or an unpacked package;
// 3. the build tree's `packaged/` and `config/` when the program lies in that build tree;
// 4. the configured install folder.
DataDirs FindDataDirs(const std::filesystem::path& exe, const DataDirPlaces& places,
                      const std::string& data_dir_env);

}  // namespace tobble
