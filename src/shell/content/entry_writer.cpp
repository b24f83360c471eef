/*
 * Forwards each call to one BeneathWriter, so the order is Open, then Write as often as needed,
 * then Commit; `fresh` alone picks the unnamed temporary.
 */
#include "shell/content/entry_writer.h"

namespace tobble {

Status EntryWriter::Open(int folder_fd, const std::filesystem::path& shown,
                         const std::string& relative, bool fresh) {
  return writer_.OpenAt(
      folder_fd, shown, relative,
      fresh ? BeneathWriter::Temporary::Unnamed : BeneathWriter::Temporary::Named);
}

Status EntryWriter::Write(std::span<const std::uint8_t> bytes) {
  return writer_.Write(bytes);
}

Status EntryWriter::Commit() {
  return writer_.Commit(BeneathWriter::Flush::No);
}

}  // namespace tobble
