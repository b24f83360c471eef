/*
 * Remembers file bytes by path and checks them with a stat on each request. An unchanged file is
 * answered from its entry; otherwise the entry is dropped, the file is read again and, if it is
 * old enough and within its limit, stored. Small and large files count against separate totals but
 * share one map, so passing either limit empties everything.
 */
#include "localserver/file_cache.h"

#include <glib.h>

#include <time.h>

#include <cerrno>
#include <cstring>

namespace tobble {

FileCache::~FileCache() {
  Clear();
}

void FileCache::Clear() {
  for (auto& [path, entry] : entries_) g_bytes_unref(entry.bytes);
  entries_.clear();
  read_bytes_ = 0;
  mapped_bytes_ = 0;
}

bool FileCache::Same(const Entry& e, const struct stat& st) {
  return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size &&
         e.mtime.tv_sec == st.st_mtim.tv_sec && e.mtime.tv_nsec == st.st_mtim.tv_nsec &&
         e.ctime.tv_sec == st.st_ctim.tv_sec && e.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

FileBody FileCache::Open(const std::string& path) {
  FileBody body;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // These errors mean no file is there, so the body keeps its default status, Missing.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return body;
    body.status_ = FileBody::Status::Failed;
    body.error_ = "cannot stat " + path + ": " + std::strerror(errno);
    return body;
  }
  if (!S_ISREG(st.st_mode)) return body;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) {
    body.status_ = FileBody::Status::Found;
    return body;
  }
  const bool mapped = size >= FileBody::kMapThreshold;
  std::size_t& used = mapped ? mapped_bytes_ : read_bytes_;
  const std::size_t limit = mapped ? map_limit_ : read_limit_;

  if (auto it = entries_.find(path); it != entries_.end()) {
    if (Same(it->second, st)) {
      body.status_ = FileBody::Status::Found;
      body.size_ = size;
      // The result takes its own reference, so a later Clear cannot free bytes still in use.
      body.bytes_ = g_bytes_ref(it->second.bytes);
      return body;
    }
    used -= g_bytes_get_size(it->second.bytes);
    g_bytes_unref(it->second.bytes);
    entries_.erase(it);
  }
  body = FileBody::Open(path.c_str());
  // Keyed by what the stat saw: a file changed since then fails the next check and is re-read.
  if (body.status() != FileBody::Status::Found || !body.bytes() || body.size() != size) return body;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  auto ns = [](const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
  // With the default of one second, a file changed 0.4 s ago is returned but not stored.
  if (ns(st.st_ctim) + settle_ns_ > ns(now)) return body;
  if (size > limit) return body;
  // Clear also zeroes the total that `used` refers to, so the addition below starts from zero.
  if (used + size > limit) Clear();
  entries_.emplace(path, Entry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim,
                               g_bytes_ref(body.bytes())});
  used += size;
  return body;
}

}  // namespace tobble
