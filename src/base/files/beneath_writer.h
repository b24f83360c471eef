#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/files/beneath.h"

namespace tobble {

// "WHAT SHOWN: the reason errno `err` names", the failure of a file operation on `shown`.
Status FileFailure(const std::string& what, const std::filesystem::path& shown, int err);

// A file written piece by piece beneath a root, under WriteFileBeneath's rules (folders made on
// the way, never through a link; no ".."), to a hidden temporary beside the target, and put in
// place whole by Commit. Dropped before Commit, it removes its temporary: a reader never sees a
// part. For bodies too large to hold in memory first.
class BeneathWriter {
 public:
  BeneathWriter() = default;
  ~BeneathWriter();
  BeneathWriter(const BeneathWriter&) = delete;
  BeneathWriter& operator=(const BeneathWriter&) = delete;

  // Whether Commit waits for the bytes to reach the disk. A cache whose loss a later run mends
  // (an unpacked archive is unpacked again while its mark is missing) skips the wait.
  enum class Flush { ToDisk, No };

  // Where the bytes go until Commit: a hidden name beside the target, or no name at all
  // (O_TMPFILE, where the file system has it): then a process killed part-way leaves nothing
  // behind, and Commit makes one entry in the folder rather than one entry and a rename.
  enum class Temporary { Named, Unnamed };

  // Each fails with the reason (which names the root's folder).
  Status Open(const std::filesystem::path& root, std::string_view relative,
              Temporary temporary = Temporary::Named);
  // The same below a root already open (`root_fd`, O_PATH is enough; it stays the caller's);
  // `shown_root` names it in the reason.
  Status OpenAt(int root_fd, const std::filesystem::path& shown_root, std::string_view relative,
                Temporary temporary = Temporary::Named);
  Status Write(std::span<const std::uint8_t> bytes);
  // Renames over the target with `mode` and closes; flushes to disk first unless told not to (a
  // cache, whose torn file is fetched again after a power loss, goes without).
  Status Commit(Flush flush = Flush::ToDisk, mode_t mode = 0644);
  bool open() const { return file_.valid(); }
  // The temporary, open for reading and writing (readers may send from it while it grows).
  int fd() const { return file_.get(); }

 private:
  void Discard();
  // Gives the unnamed file its name, over whatever had it.
  Status Link();

  UniqueFd dir_;
  UniqueFd file_;
  std::string name_;
  std::filesystem::path temporary_;  // empty while the file has no name
  std::filesystem::path shown_;
};

}  // namespace tobble
