/*
 * Finds where a zip file's entries lie by reading its tail and then its central directory in one
 * piece. ReadZipPlaces goes from the end record, through the zip64 records when a figure did not
 * fit, to the directory, checking offsets and sizes against the file as it goes. ZipDataStart
 * completes an entry's place from its local header, whose own lengths decide where the data
 * begins. Numbers are put together byte by byte, so neither alignment nor the machine's byte order
 * matters.
 */
#include "shell/content/zip_places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace tobble {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocator64Signature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22, kLocator64Size = 20, kEnd64Size = 56, kCentralSize = 46;
constexpr size_t kMostComment = 0xffff;

// Low byte first: the bytes 34 12 in hex give 0x1234.
uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
  // Each byte is widened before its shift, since a plain int shifted by 24 could run into the sign
  // bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t U64(const uint8_t* p) {
  return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32;
}

// Reads exactly `size` bytes at `offset`.
bool ReadAt(int fd, uint64_t offset, uint8_t* out, size_t size) {
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // The end of the file before `size` bytes counts as a failure, so a true result means a full
    // buffer.
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

Status Broken(const std::string& why) {
  return Status::Error("the archive's directory cannot be followed: " + why);
}

}  // namespace

Result<ZipPlaces> ReadZipPlaces(int fd) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return Status::Error(std::strerror(errno));
  const auto file_size = static_cast<uint64_t>(file.st_size);
  if (file_size < kEndSize) return Broken("too short");
  // The end record is in the last 22 bytes plus at most a comment's length.
  const size_t tail_size =
      static_cast<size_t>(std::min<uint64_t>(file_size, kEndSize + kMostComment));
  std::vector<uint8_t> tail(tail_size);
  const uint64_t tail_at = file_size - tail_size;
  if (!ReadAt(fd, tail_at, tail.data(), tail_size)) return Broken("cannot read its end");
  // One above the last offset where a record fits, because the loop's test decrements it before
  // use: a file of 22 bytes gives 1 here and tests offset 0.
  size_t end = tail_size - kEndSize + 1;
  bool found = false;
  while (end-- > 0) {
    const uint8_t* p = tail.data() + end;
    // The search runs backwards and takes the last match. The comment length must also fit, which
    // rules out a chance match whose comment would run past the file.
    if (U32(p) == kEndSignature && end + kEndSize + U16(p + 20) <= tail_size) {
      found = true;
      break;
    }
  }
  if (!found) return Broken("no end record");
  const uint8_t* e = tail.data() + end;
  uint64_t count = U16(e + 10), cd_size = U32(e + 12), cd_offset = U32(e + 16);
  const uint64_t end_at = tail_at + end;
  // A figure with all its bits set means that the true one is in the zip64 end record, reached
  // through a locator directly before this record.
  if (count == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) {
    uint8_t locator[kLocator64Size], end64[kEnd64Size];
    if (end_at < kLocator64Size || !ReadAt(fd, end_at - kLocator64Size, locator, sizeof locator) ||
        U32(locator) != kLocator64Signature)
      return Broken("no zip64 locator");
    const uint64_t end64_at = U64(locator + 8);
    // Subtracting from the file size, not adding to the offset, keeps a huge offset from wrapping
    // round and passing.
    if (file_size < kEnd64Size || end64_at > file_size - kEnd64Size ||
        !ReadAt(fd, end64_at, end64, sizeof end64) || U32(end64) != kEnd64Signature)
      return Broken("no zip64 end record");
    count = U64(end64 + 32);
    cd_size = U64(end64 + 40);
    cd_offset = U64(end64 + 48);
  }
  // The first test keeps the subtraction in the second from wrapping. A directory entry takes at
  // least 46 bytes, so 460 bytes hold at most 10; this also bounds the reserve below by the size
  // of the file.
  if (cd_offset > end_at || cd_size > end_at - cd_offset || count > cd_size / kCentralSize)
    return Broken("its size and place do not fit the file");
  std::vector<uint8_t> cd(static_cast<size_t>(cd_size));
  if (!ReadAt(fd, cd_offset, cd.data(), cd.size())) return Broken("cannot read it");
  ZipPlaces places;
  places.dataEnd = cd_offset;
  places.entries.reserve(static_cast<size_t>(count));
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // The length check of the turn before kept `at` inside the directory, so this subtraction
    // cannot wrap.
    if (cd.size() - at < kCentralSize || U32(cd.data() + at) != kCentralSignature)
      return Broken("entry " + std::to_string(i) + " is not where it should be");
    const uint8_t* h = cd.data() + at;
    const size_t name = U16(h + 28), extra = U16(h + 30), comment = U16(h + 32);
    if (cd.size() - at - kCentralSize < name + extra + comment)
      return Broken("entry " + std::to_string(i) + " runs past the directory");
    // The local header's offset, the packed size and the CRC-32, from their fixed places in the
    // directory entry.
    ZipPlace place{U32(h + 42), U32(h + 20), U32(h + 16)};
    const bool size64 = U32(h + 24) == 0xffffffff, packed64 = place.packed == 0xffffffff,
               header64 = place.header == 0xffffffff;
    if (size64 || packed64 || header64) {
      // The zip64 extra field holds the figures that did not fit, in this order.
      const uint8_t* x = h + kCentralSize + name;
      const uint8_t* x_end = x + extra;
      bool seen = false;
      while (x_end - x >= 4) {
        const uint16_t id = U16(x), length = U16(x + 2);
        // A field that claims more than the extra area holds ends the search with `seen` still
        // false, and the archive is refused.
        if (x_end - x - 4 < length) break;
        if (id == 0x0001) {
          const uint8_t* f = x + 4;
          const uint8_t* f_end = f + length;
          auto take = [&](uint64_t& into) {
            if (f_end - f < 8) return false;
            into = U64(f);
            f += 8;
            return true;
          };
          uint64_t size = 0;
          // The field holds only the figures that overflowed, so each is taken only if its flag is
          // set. If just the offset overflowed, it is the first 8 bytes; if the size did too, it
          // is the second 8. The size is read only to step past it.
          seen = (!size64 || take(size)) && (!packed64 || take(place.packed)) &&
                 (!header64 || take(place.header));
          break;
        }
        x += 4 + length;
      }
      if (!seen) return Broken("entry " + std::to_string(i) + " lacks its zip64 figures");
    }
    // The local header's own length is not counted here; ZipDataStart adds it and checks the end
    // again.
    if (place.header > cd_offset || place.packed > cd_offset - place.header)
      return Broken("entry " + std::to_string(i) + " lies outside the data");
    places.entries.push_back(place);
    at += kCentralSize + name + extra + comment;
  }
  return places;
}

// `first` must hold the whole fixed part of the local header. The name and extra field need not
// have been read, as only their lengths are used.
Result<uint64_t> ZipDataStart(const uint8_t* first, uint64_t header, uint64_t packed,
                              uint64_t end) {
  if (U32(first) != kLocalSignature)
    return Status::Error("no local header where the directory puts it");
  // The local extra field may differ in length from the directory's copy, so the lengths come from
  // here: a header at 100 with a name of 8 and an extra field of 12 gives 100 + 30 + 8 + 12 = 150.
  const uint64_t start = header + kZipLocalHeaderSize + U16(first + 26) + U16(first + 28);
  if (start > end || end - start < packed)
    return Status::Error("its data runs past the end of the archive");
  return start;
}

}  // namespace tobble
