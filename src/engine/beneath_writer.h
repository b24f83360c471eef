#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "engine/beneath.h"
#include "engine/result.h"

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

  // Each fails with the reason (which names the root's folder).
  Status Open(const std::filesystem::path& root, std::string_view relative);
  Status Write(std::span<const std::uint8_t> bytes);
  // Flushes, renames over the target and closes.
  Status Commit();
  bool open() const { return file_.valid(); }

 private:
  void Discard();

  UniqueFd dir_;
  UniqueFd file_;
  std::string name_;
  std::filesystem::path temporary_;
  std::filesystem::path shown_;
};

}  // namespace tobble
