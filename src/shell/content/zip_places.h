#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"

namespace tobble {

// Where an entry's record starts in a zip archive, as its central directory says, with the
// figures to check it against what libzip read from the same directory.
struct ZipPlace {
  uint64_t header = 0;  // offset of the local header
  uint64_t packed = 0;  // compressed size
  uint32_t crc = 0;
};

struct ZipPlaces {
  std::vector<ZipPlace> entries;  // in the directory's order (libzip's indices)
  uint64_t dataEnd = 0;           // where the directory starts: no entry's data goes past it
};

// The places of the entries of the zip archive open at `fd`. libzip reads the directory but
// does not say where an entry's bytes are; this lets the workers read them with pread, side by
// side, with no handle of their own. Fails on an archive whose directory it cannot follow (the
// caller then reads through libzip).
Result<ZipPlaces> ReadZipPlaces(int fd);

// The bytes of a local header, at least this many, tell where its entry's data starts.
inline constexpr size_t kZipLocalHeaderSize = 30;

// The offset of the data of the entry whose local header at `header` begins with `first`;
// fails when that is not a local header or `packed` bytes of data would pass `end`.
Result<uint64_t> ZipDataStart(const uint8_t* first, uint64_t header, uint64_t packed, uint64_t end);

}  // namespace tobble
