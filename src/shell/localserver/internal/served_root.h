#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/files/beneath.h"
#include "shell/localserver/internal/file_answer.h"
#include "shell/localserver/internal/file_memo.h"
#include "shell/localserver/listener_context.h"

namespace tobble {

// Asked about a file the local server fetched, before it is answered from the content root:
// whether the content server must be asked about it again first.
class StaleCheck {
 public:
  virtual bool Due(std::string_view path, const struct stat& st) = 0;

 protected:
  ~StaleCheck() = default;
};

// One folder the local server answers from, on the listener's thread: the folder is kept open
// (and opened again when it is replaced on disk), every file is opened beneath it, and small
// files are answered from memory while the name still leads to the file they were read from.
class ServedRoot {
 public:
  enum class Lookup { Answered, Missing, Empty, Directory, Stale };

  explicit ServedRoot(std::filesystem::path root);

  // Answers with the regular file `path` (decoded) beneath the folder when it is there (and,
  // unless `empty_counts`, holds a byte), under the request's validators and range. A folder at
  // that name is Directory (nothing answered); a link or nothing there is missing. A fetched
  // file (kFetchedMode) that `stale` finds due is Stale, and not answered.
  Lookup Answer(std::string_view path, bool empty_counts, ListenerContext& context,
                const AnswerHeaders& headers, StaleCheck* stale = nullptr);
  // Reads the small regular file `path` beneath the folder whole; false when there is none.
  bool ReadSmall(std::string_view path, std::string* out, std::size_t limit);
  // Opens `path` beneath the folder for reading (invalid when it cannot).
  UniqueFd Open(std::string_view path) const;

  // Opens the folder again if it was replaced or removed since it was opened (checked by name
  // at most every few hundred milliseconds, or now with `now`). True when it was.
  bool Refresh(bool now);

  const std::filesystem::path& path() const { return root_; }
  const FileMemo& memo() const { return memo_; }

 private:
  Lookup FromMemory(std::string_view relative, std::string_view path, ListenerContext& context,
                    const AnswerHeaders& headers, StaleCheck* stale, bool* settled);
  Lookup FromFile(std::string_view relative, std::string_view path, bool empty_counts,
                  ListenerContext& context, const AnswerHeaders& headers, StaleCheck* stale);
  void Open();

  std::filesystem::path root_;
  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::chrono::steady_clock::time_point next_check_{};
  FileMemo memo_;
  std::string name_;  // the name being looked up, NUL-terminated for the stat
};

}  // namespace tobble
