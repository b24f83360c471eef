#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/threading/mutex.h"
#include "base/threading/thread_annotations.h"
#include "shell/localserver/internal/file_memo.h"

namespace tobble {

// A file the local server fetched from the content server is stored with this mode, and files
// put in the content root by anything else are not: a hit tells the two apart from the stat it
// makes anyway, so serving an installed file costs no second look.
inline constexpr mode_t kFetchedMode = 0600;

// What is kept with a fetched file: the validators the content server sent with it, when the
// content server last vouched for it, and the content version of that time. It is the file's
// extended attribute "user.tobble.fetched" where the file system takes one (nothing more to
// write, and it moves with the file), else the hidden file ".<name>.fetched" beside it (hidden
// names are never served).
struct FetchedRecord {
  std::string etag;
  std::string lastModified;
  std::int64_t checkedAt = 0;  // milliseconds since the epoch
  std::string contentVersion;

  std::string Text() const;
  // Null for text that is not a record.
  static std::optional<FetchedRecord> Parse(std::string_view text);
  // "/a/b.js" -> "/a/.b.js.fetched"; empty when the name would be too long for a file name.
  static std::string NameFor(std::string_view path);
  // Whether the content server is to be asked again before the file is answered: older than
  // `interval_seconds`, or checked under another content version than `version`.
  bool Due(std::int64_t now_ms, double interval_seconds, std::string_view version) const;

  // On the open file `fd`; false with errno set (ENOTSUP: the file system takes no attributes).
  bool WriteOn(int fd) const;
  // The record on the open file `fd`, or none; `unsupported` when the file system takes no
  // attributes (the record is then beside the file).
  static std::optional<FetchedRecord> ReadOn(int fd, bool* unsupported);
  // Milliseconds since the epoch.
  static std::int64_t Now();
};

// The records of the fetched files seen so far, each held with the stamp of the file it
// describes (a file replaced since is read about again). Used by the listener's thread and the
// fetch thread.
class FetchedFiles {
 public:
  // The record known for the file `stamp` describes at `path`: found: true and `record` set
  // (null when the file has none); not found: false.
  bool Find(std::string_view path, const FileStamp& stamp,
            std::optional<FetchedRecord>* record) const;
  void Remember(std::string_view path, const FileStamp& stamp, std::optional<FetchedRecord> record);
  void Forget(std::string_view path);
  void Clear();

 private:
  struct Entry {
    FileStamp stamp;
    std::optional<FetchedRecord> record;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable Mutex mutex_;
  // Looked up by the request's path as it is, without a copy of it per request.
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_ TOBBLE_GUARDED_BY(mutex_);
};

}  // namespace tobble
