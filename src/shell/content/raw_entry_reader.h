#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace tobble {

// A stored or deflated entry as the archive's directory gives it.
struct RawEntry {
  uint64_t header = 0;  // offset of its local header
  uint64_t packed = 0;  // bytes of its data in the archive
  uint64_t size = 0;    // bytes it unpacks to
  uint32_t crc = 0;
  bool deflated = false;  // else stored
};

// Reads entries straight from the archive file with pread and inflates them with zlib, so
// threads can unpack entries of one archive side by side without a libzip handle each (whose
// opening reads the whole directory again). One per thread: it keeps its buffers and its zlib
// stream from one entry to the next.
class RawEntryReader {
 public:
  enum class Outcome { kDone, kStopped, kFailed };
  using Sink = std::function<Status(std::span<const uint8_t>)>;

  RawEntryReader();
  ~RawEntryReader();
  RawEntryReader(const RawEntryReader&) = delete;
  RawEntryReader& operator=(const RawEntryReader&) = delete;

  // Hands `sink` the entry's bytes in order, from the archive open at `fd` whose entries' data
  // ends at `data_end`. Fails (with the reason in `error`) when the data is damaged: truncated,
  // longer or shorter than its declared size or not matching its checksum (the sink has then
  // had bytes that must not be kept), or when the sink fails (its reason). Returns kStopped
  // soon after `stop` or `cancel` is set.
  Outcome Copy(int fd, uint64_t data_end, const RawEntry& entry, const Sink& sink,
               const std::atomic<bool>& stop, const std::atomic<bool>* cancel, std::string& error);

 private:
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
  std::unique_ptr<uint8_t[]> in_;
  std::unique_ptr<uint8_t[]> out_;
};

}  // namespace tobble
