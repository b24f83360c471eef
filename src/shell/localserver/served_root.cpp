#include "shell/localserver/internal/served_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "shell/localserver/fetched_files.h"
#include "shell/localserver/request_target.h"

namespace tobble {
namespace {

constexpr std::size_t kMemoFileBytes = 256 * 1024;
constexpr std::size_t kMemoTotalBytes = 24 * 1024 * 1024;
constexpr auto kRecheck = std::chrono::milliseconds(250);
bool MeansMissing(int err) {
  return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP || err == EXDEV;
}

// The whole file, or null when it could not be read or changed while it was read.
std::shared_ptr<const std::string> ReadWhole(int fd, const FileStamp& stamp) {
  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(stamp.size), '\0');
  std::size_t done = 0;
  while (done < bytes->size()) {
    ssize_t n = ::pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    done += static_cast<std::size_t>(n);
  }
  struct stat after;
  if (::fstat(fd, &after) != 0 || !(FileStamp::Of(after) == stamp)) return nullptr;
  return bytes;
}

bool IsStale(StaleCheck* stale, std::string_view path, const struct stat& st) {
  return stale && (st.st_mode & 07777) == kFetchedMode && stale->Due(path, st);
}

}  // namespace

ServedRoot::ServedRoot(std::filesystem::path root)
    : root_(std::move(root)), memo_(kMemoFileBytes, kMemoTotalBytes) {
  Open();
}

void ServedRoot::Open() {
  memo_.Clear();
  fd_.reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (fd_.valid() && ::fstat(fd_.get(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  } else {
    fd_.reset();
  }
  next_check_ = std::chrono::steady_clock::now() + kRecheck;
}

bool ServedRoot::Refresh(bool now) {
  const auto clock = std::chrono::steady_clock::now();
  if (!now && clock < next_check_) return false;
  next_check_ = clock + kRecheck;
  struct stat st;
  const bool present = ::stat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (present == fd_.valid() && (!present || (st.st_dev == device_ && st.st_ino == inode_)))
    return false;
  Open();
  return true;
}

ServedRoot::Lookup ServedRoot::Answer(std::string_view path, bool empty_counts,
                                      ListenerContext& context, const AnswerHeaders& headers,
                                      StaleCheck* stale) {
  Refresh(false);
  if (!fd_.valid()) return Lookup::Missing;
  std::string_view relative = path;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  bool settled = false;
  Lookup memo = FromMemory(relative, path, context, headers, stale, &settled);
  if (settled) return memo;
  return FromFile(relative, path, empty_counts, context, headers, stale);
}

UniqueFd ServedRoot::Open(std::string_view path) const {
  if (!fd_.valid()) return UniqueFd();
  return OpenBeneathAt(fd_.get(), path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
}

bool ServedRoot::ReadSmall(std::string_view path, std::string* out, std::size_t limit) {
  if (!fd_.valid()) return false;
  UniqueFd fd = OpenBeneathAt(fd_.get(), path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > limit)
    return false;
  out->assign(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < out->size()) {
    ssize_t n = ::pread(fd.get(), out->data() + done, out->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One stat by name. It may pass through a link inside the folder, but the bytes are only
// answered when it reaches the very file they were read from beneath the folder; anything else
// is settled by the open below, which follows no link.
ServedRoot::Lookup ServedRoot::FromMemory(std::string_view relative, std::string_view path,
                                          ListenerContext& context, const AnswerHeaders& headers,
                                          StaleCheck* stale, bool* settled) {
  // Only a name kept in memory is worth the stat; the open below settles the rest.
  if (relative.empty()) return Lookup::Missing;
  const FileMemo::Held held = memo_.Seek(relative);
  if (!held) return Lookup::Missing;
  name_.assign(relative);
  struct stat st;
  if (::fstatat(fd_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Nothing there by any way through the folder, so nothing beneath it either.
    *settled = errno == ENOENT || errno == ENOTDIR;
    return Lookup::Missing;
  }
  if (!S_ISREG(st.st_mode) || !memo_.Admits(st.st_size)) return Lookup::Missing;
  const FileStamp stamp = FileStamp::Of(st);
  const Validators* validators = nullptr;
  auto bytes = memo_.Find(held, stamp, &validators);
  if (!bytes) return Lookup::Missing;
  *settled = true;
  if (IsStale(stale, path, st)) return Lookup::Stale;
  context.Respond(FileAnswer(stamp, std::move(bytes), {}, path,
                             AnswerConditions::Of(context.request()), headers, validators));
  return Lookup::Answered;
}

ServedRoot::Lookup ServedRoot::FromFile(std::string_view relative, std::string_view path,
                                        bool empty_counts, ListenerContext& context,
                                        const AnswerHeaders& headers, StaleCheck* stale) {
  // Non-blocking, so that a FIFO planted there cannot stall the listener's thread.
  UniqueFd fd = OpenBeneathAt(fd_.get(), path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd.valid()) {
    if (MeansMissing(errno)) return Lookup::Missing;
    throw std::runtime_error("cannot open " + ShownTarget(path) + ": " + std::strerror(errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    throw std::runtime_error("cannot stat " + ShownTarget(path) + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Lookup::Directory;
  if (!S_ISREG(st.st_mode)) return Lookup::Missing;
  if (st.st_size == 0 && !empty_counts) return Lookup::Empty;
  if (IsStale(stale, path, st)) return Lookup::Stale;
  const FileStamp stamp = FileStamp::Of(st);
  const AnswerConditions conditions = AnswerConditions::Of(context.request());
  // A file seen for the first time is answered from its descriptor (the listener copies a small
  // one into a buffer of its own): only its second request reads it into memory to keep.
  if (memo_.Admits(st.st_size) && Settled(stamp) && memo_.Knock(relative)) {
    if (auto bytes = ReadWhole(fd.get(), stamp)) {
      // Formatted once, for this answer and for the copy kept.
      Validators validators = Validators::Of(stamp);
      context.Respond(FileAnswer(stamp, bytes, {}, path, conditions, headers, &validators));
      memo_.Put(relative, stamp, std::move(bytes), std::move(validators));
      return Lookup::Answered;
    }
  }
  context.Respond(FileAnswer(stamp, nullptr, std::move(fd), path, conditions, headers));
  return Lookup::Answered;
}

}  // namespace tobble
