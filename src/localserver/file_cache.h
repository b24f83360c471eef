#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <unordered_map>

#include "localserver/file_body.h"

typedef struct _GBytes GBytes;

namespace tobble {

// The bytes of recently served files, so that a repeated request costs one stat instead of an
// open and a read (small files) or a fresh mapping whose pages fault in again (large files,
// which stay mapped: their pages are the system's file cache, not the shell's memory). An entry is
// used only while the file's identity, size and change times are what they were when it was read,
// so a file replaced, emptied or rewritten is read afresh. File times only tick every few
// milliseconds, so a file changed within `settle` seconds is served but not kept: a rewrite of the
// same size in the same tick would otherwise go unseen. Bounded: when the read bytes or the mapped
// bytes would pass their limit, the cache starts over.
class FileCache {
 public:
  explicit FileCache(std::size_t read_limit = 16u << 20, double settle_seconds = 1.0,
                     std::size_t map_limit = 512u << 20)
      : read_limit_(read_limit),
        map_limit_(map_limit),
        settle_ns_(static_cast<long long>(settle_seconds * 1e9)) {}
  ~FileCache();
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // The file at `path`, from the cache when it is unchanged.
  FileBody Open(const std::string& path);

  void Clear();
  std::size_t bytes() const { return read_bytes_; }
  std::size_t mappedBytes() const { return mapped_bytes_; }
  std::size_t entries() const { return entries_.size(); }

 private:
  struct Entry {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
    GBytes* bytes;
  };
  static bool Same(const Entry& e, const struct stat& st);

  std::unordered_map<std::string, Entry> entries_;
  std::size_t read_bytes_ = 0;
  std::size_t mapped_bytes_ = 0;
  std::size_t read_limit_;
  std::size_t map_limit_;
  long long settle_ns_;
};

}  // namespace tobble
