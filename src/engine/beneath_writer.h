#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "engine/beneath.h"

namespace tobble {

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

  // False with the reason in `error` (which names the root's folder).
  bool Open(const std::filesystem::path& root, std::string_view relative, std::string* error);
  bool Write(std::span<const std::uint8_t> bytes, std::string* error);
  // Renames over the target with `mode` and closes; `durable` flushes to disk first (a cache,
  // whose torn file is fetched again after a power loss, goes without).
  bool Commit(std::string* error, bool durable = true, mode_t mode = 0644);
  bool open() const { return file_.valid(); }
  // The temporary, open for reading and writing (readers may send from it while it grows).
  int fd() const { return file_.get(); }

 private:
  void Discard();

  UniqueFd dir_;
  UniqueFd file_;
  std::string name_;
  std::filesystem::path temporary_;
  std::filesystem::path shown_;
};

}  // namespace tobble
