#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tobble {

struct ExtractResult {
  bool ok = false;
  std::string error;                 // why it stopped, when !ok
  size_t files = 0;                  // files written
  std::vector<std::string> refused;  // entries that would have landed outside the directory
};

// Unpacks every entry of the zip archive at `archive` into `directory`, in the archive's order,
// replacing files already there; a directory entry only makes its directory. An entry whose
// name is absolute or climbs out with ".." is refused and the rest is unpacked. Stops at the
// first entry that cannot be read (a corrupt archive) or written.
ExtractResult ExtractArchive(const std::filesystem::path& archive,
                             const std::filesystem::path& directory);

}  // namespace tobble
