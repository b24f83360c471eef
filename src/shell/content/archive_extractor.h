#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tobble {

// What an archive may take before a single byte of it is written.
struct ExtractLimits {
  uint64_t maxBytes = std::numeric_limits<uint64_t>::max();  // the sum of the entries' sizes
  // Room on the disk for the entries, less the files they replace (a retry of an unpacking that
  // filled the disk needs room for what is missing only).
  bool checkFreeSpace = false;
  uint64_t freeSpaceMargin = 0;  // bytes that must stay free beside the unpacked entries
  // The free bytes of the file system that holds a folder; unset: what statvfs says. (A disk
  // that is nearly full is a state of the machine, which tests give as a figure.)
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> freeSpace;
};

// How the unpacking runs.
struct ExtractOptions {
  // Threads writing entries side by side, reading stored and deflated entries straight from the
  // archive file (libzip reads the directory once) and others each through a libzip handle of
  // its own; 0: one per core this process may run on (at most 8).
  int workers = 0;
  // Set from elsewhere to stop early (the result is then an error).
  const std::atomic<bool>* cancel = nullptr;
};

struct ExtractResult {
  bool ok = false;
  std::string error;                  // why it stopped, when !ok
  bool refusedBeforeWriting = false;  // too large for the cap or the free space
  uint64_t bytes = 0;                 // the sum of the entries' declared sizes
  uint64_t needed = 0;  // the most beyond what the disk holds now (with the free-space check)
  size_t files = 0;     // files written
  std::vector<std::string> refused;  // entries that would have landed outside the directory
  std::vector<std::filesystem::path> replaced;         // files that stood where a directory goes
  std::vector<std::filesystem::path> replacedFolders;  // folders that stood where a file goes
};

// Unpacks every entry of the zip archive at `archive` into `directory`, leaving what unpacking
// them in the archive's order would leave: files already there are replaced (and folders
// standing where an entry's file goes, files or links where a folder goes); a directory entry
// only makes its directory; of two entries with one name the later one wins. An entry whose
// name is absolute or climbs out with ".." is refused and the rest is unpacked. The folders are
// made first, then the files are written by the workers, largest first; every write is taken
// beneath `directory` and never follows a link. Each entry is written under a hidden temporary
// name beside its target and renamed into place (in a folder this unpacking made, to an unnamed
// file linked in once whole), so no reader ever sees it half-written (it is not flushed to
// disk: a caller that marks the unpacking as done flushes its mark); one entry
// yielding more than its declared size stops it. Before anything is written the declared sizes
// are summed and held against `limits`. Stops soon after an entry that cannot be read (a
// corrupt archive) or written, reporting the first in the archive's order. Blocks until done:
// callers on the main thread run it on a thread of their own.
ExtractResult ExtractArchive(const std::filesystem::path& archive,
                             const std::filesystem::path& directory,
                             const ExtractLimits& limits = {}, const ExtractOptions& options = {});

// The threads an unpacking with `workers` = 0 uses.
int DefaultExtractWorkers();

}  // namespace tobble
