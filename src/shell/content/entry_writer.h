#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/files/beneath_writer.h"

namespace tobble {

// Where one archive entry's bytes go: a file below an open folder, never written through a
// link, seen by a reader whole or not at all, and not flushed (the unpacking's mark is).
// In a folder this unpacking made, where nothing can stand at the name yet, the bytes go to an
// unnamed file (O_TMPFILE) that is linked in under its name once whole: one change to the
// folder, and nothing left behind by a process that dies on the way. Elsewhere a hidden
// temporary and a rename (BeneathWriter's two kinds).
class EntryWriter {
 public:
  // `relative` is one name when `fresh`; `shown` names the folder in the reason.
  Status Open(int folder_fd, const std::filesystem::path& shown, const std::string& relative,
              bool fresh);
  Status Write(std::span<const std::uint8_t> bytes);
  Status Commit();

 private:
  BeneathWriter writer_;
};

}  // namespace tobble
