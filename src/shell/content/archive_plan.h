#pragma once

// The unpacking's plan, kept apart from its workers: what unpacking an archive's entries one by
// one in its order would leave, so the files can then be written side by side in any order.

#include <zip.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/content/raw_entry_reader.h"
#include "shell/content/zip_places.h"

namespace tobble {

// One file to write: the last entry of the archive with that name.
struct FileJob {
  zip_uint64_t index = 0;
  std::string name;      // as the archive spells it
  std::string relative;  // beneath the target directory
  uint64_t packed;       // compressed size, for the order of the work
  RawEntry raw;          // where it is and what it unpacks to, when `direct`
  // Stored or deflated, unencrypted, and found in the archive's directory: read with pread and
  // inflated by the worker, not through libzip.
  bool direct = false;
  int folder_fd = -1;         // its folder, when kept open
  std::string leaf;           // its name in that folder
  bool fresh_folder = false;  // made by this unpacking: no folder can stand at its name
};

// The folders to make and the files to write.
struct Plan {
  std::set<std::string> folders;         // sorted: a folder before those inside it
  std::map<std::string, FileJob> files;  // by relative path
};

// The entries of `zip` in order as a plan: of two entries with one name the later wins, a later
// folder replaces an earlier file and a later file an earlier folder with what was planned in
// it; entries whose names leave the folder are named in `refused`. Fails with the reason when an
// entry cannot be read.
Status MakePlan(zip_t* zip, Plan& plan, std::vector<std::string>* refused);

// Gives the direct files of `plan` their places in the archive of `entries` entries; a file
// whose place is unknown or disagrees with what libzip read is left to libzip.
void PlaceFiles(Plan& plan, const ZipPlaces* places, uint64_t entries);

}  // namespace tobble
