/*
 * Copies one archive entry to a sink. A first pread fetches the local header and as much data as
 * fits, ZipDataStart finds where the data begins, and a loop then passes chunks on directly or
 * through zlib. The lambda `give` stands between both paths and the sink, counting bytes and
 * extending the checksum. A short size or wrong checksum shows only at the end, after the sink has
 * had the bytes. Buffers and zlib stream are shared by successive calls, so one reader can run one
 * Copy at a time.
 */
#include "shell/content/raw_entry_reader.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "shell/content/zip_places.h"

namespace tobble {
namespace {

constexpr size_t kInSize = 256 << 10;
constexpr size_t kOutSize = 512 << 10;
// Read with the local header in one go, for the name and extra field that follow it.
constexpr size_t kHeaderSlack = 1024;

}  // namespace

struct RawEntryReader::Inflater {
  z_stream stream{};
  Inflater() {
    // Negative window bits select raw deflate, since zip entries carry no zlib header or trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

RawEntryReader::RawEntryReader()
    : inflater_(std::make_unique<Inflater>()),
      in_(std::make_unique<uint8_t[]>(kInSize)),
      out_(std::make_unique<uint8_t[]>(kOutSize)) {}

// Defined here because unique_ptr needs the complete Inflater to delete it.
RawEntryReader::~RawEntryReader() = default;

RawEntryReader::Outcome RawEntryReader::Copy(int fd, uint64_t data_end, const RawEntry& entry,
                                             const Sink& sink, const std::atomic<bool>& stop,
                                             const std::atomic<bool>* cancel, std::string& error) {
  auto stopped = [&] {
    return stop.load(std::memory_order_relaxed) ||
           (cancel && cancel->load(std::memory_order_relaxed));
  };
  // Reads up to `want` bytes at `at` into the input buffer; 0 at the end of the file.
  auto read_at = [&](uint64_t at, size_t want) -> ssize_t {
    for (;;) {
      ssize_t n = ::pread(fd, in_.get(), want, static_cast<off_t>(at));
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  auto fail = [&](std::string why) {
    error = std::move(why);
    return Outcome::kFailed;
  };

  // The local header and, for most entries, all of the data with it.
  const uint64_t first_want = std::min<uint64_t>(
      kInSize, std::min<uint64_t>(data_end - std::min(data_end, entry.header),
                                  kZipLocalHeaderSize + kHeaderSlack + entry.packed));
  // An entry packed to 5000 bytes asks for 30 + 1024 + 5000 = 6054 bytes, unless the end of the
  // data or of the buffer comes first.
  ssize_t got = read_at(entry.header, static_cast<size_t>(first_want));
  if (got < 0) return fail(std::strerror(errno));
  // A header offset at or past `data_end` makes the wanted size 0, so it ends here too.
  if (static_cast<size_t>(got) < kZipLocalHeaderSize) return fail("the archive is truncated");
  Result<uint64_t> start = ZipDataStart(in_.get(), entry.header, entry.packed, data_end);
  if (!start) return fail(start.error());
  if (!entry.deflated && entry.packed != entry.size)
    return fail("its stored size differs from its declared size");

  uint64_t at = entry.header + static_cast<uint64_t>(got);  // the next byte to read
  const uint8_t* chunk = in_.get();
  size_t chunk_size = 0;
  uint64_t left = entry.packed;  // data not yet taken into a chunk
  if (*start < at) {
    // With the header at 100, 6054 bytes read and the data starting at 150, skip is 50 and 6004
    // bytes are at hand; `left` cuts them to the packed 5000, so nothing of the next entry is
    // taken.
    const auto skip = static_cast<size_t>(*start - entry.header);
    chunk = in_.get() + skip;
    chunk_size = static_cast<size_t>(std::min<uint64_t>(left, static_cast<size_t>(got) - skip));
  } else {
    // The name and extra field used up the whole read. The first chunk stays empty and the loop's
    // own read fetches the data.
    at = *start;
  }
  left -= chunk_size;

  uLong crc = crc32_z(0, nullptr, 0);
  uint64_t written = 0;
  auto give = [&](const uint8_t* bytes, size_t n, Outcome& outcome) {
    written += n;
    // Tested before the sink is called, so the sink gets at most `entry.size` bytes.
    if (written > entry.size) {
      outcome = fail("more data than its declared size");
      return false;
    }
    crc = crc32_z(crc, bytes, n);
    if (Status wrote = sink(std::span<const uint8_t>(bytes, n)); !wrote) {
      outcome = fail(wrote.error());
      return false;
    }
    return true;
  };
  z_stream& z = inflater_->stream;
  // The stream may still be in the middle of an earlier entry that failed or was stopped.
  if (entry.deflated) inflateReset(&z);
  bool ended = false;  // the deflate stream's end was seen
  for (;;) {
    // Looked at once per chunk, so a chunk already read is finished before a stop takes effect.
    if (stopped()) return Outcome::kStopped;
    Outcome outcome = Outcome::kFailed;
    if (!entry.deflated) {
      if (chunk_size > 0 && !give(chunk, chunk_size, outcome)) return outcome;
    } else {
      z.next_in = const_cast<Bytef*>(chunk);
      z.avail_in = static_cast<uInt>(chunk_size);
      while (!ended) {
        z.next_out = out_.get();
        z.avail_out = static_cast<uInt>(kOutSize);
        const int status = inflate(&z, Z_NO_FLUSH);
        const size_t produced = kOutSize - z.avail_out;
        if (produced > 0 && !give(out_.get(), produced, outcome)) return outcome;
        if (status == Z_STREAM_END) {
          ended = true;
        } else if (status == Z_BUF_ERROR) {
          break;  // wants more input
        } else if (status != Z_OK) {
          return fail(std::string("its data is damaged: ") + (z.msg ? z.msg : "inflate failed"));
        }
        // Room left in the output means zlib is holding nothing back. A full output buffer needs
        // another call even with no input left, as more bytes may be waiting.
        if (z.avail_in == 0 && z.avail_out > 0) break;
      }
    }
    if (left == 0 || (entry.deflated && ended)) break;  // the rest of a stream is not read
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kInSize));
    got = read_at(at, want);
    if (got < 0) return fail(std::strerror(errno));
    if (got == 0) return fail("the archive is truncated");
    chunk = in_.get();
    chunk_size = static_cast<size_t>(got);
    at += chunk_size;
    left -= chunk_size;
  }
  // All packed bytes were used without reaching the end of the deflate stream.
  if (entry.deflated && !ended) return fail("its data is truncated");
  if (written != entry.size) return fail("less data than its declared size");
  if (static_cast<uint32_t>(crc) != entry.crc) return fail("its checksum does not match");
  return Outcome::kDone;
}

}  // namespace tobble
