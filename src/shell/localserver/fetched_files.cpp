/*
 * Keeps what is known about a fetched file in two layers: a small text record stored with the
 * file, and a map in memory that saves reading it again while the file's stamp stays the same.
 * Text and Parse are the two ends of one format, so their keys must change together. WriteOn and
 * ReadOn carry that text as an attribute of an open file, and NameFor names the file beside it for
 * when attributes are unsupported.
 */
#include "shell/localserver/fetched_files.h"

#include <sys/xattr.h>

#include <cerrno>
#include <charconv>
#include <chrono>

namespace tobble {
namespace {

constexpr std::string_view kSuffix = ".fetched";
constexpr const char* kAttribute = "user.tobble.fetched";
constexpr std::size_t kMaxText = 4096;
constexpr std::size_t kMaxName = 255;

// Values are single header values: a line break in one would end the record early.
std::string OneLine(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace

std::string FetchedRecord::Text() const {
  // The space after each key stays even when the value is empty, since Parse rejects a line
  // without one.
  return "etag " + OneLine(etag) + "\nlast-modified " + OneLine(lastModified) + "\nchecked " +
         std::to_string(checkedAt) + "\nversion " + OneLine(contentVersion) + "\n";
}

std::optional<FetchedRecord> FetchedRecord::Parse(std::string_view text) {
  FetchedRecord record;
  bool checked = false;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The last line may lack its line break: the min keeps the cut within the text, and the loop
    // still ends.
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "etag") {
      record.etag = value;
    } else if (key == "last-modified") {
      record.lastModified = value;
    } else if (key == "version") {
      record.contentVersion = value;
    } else if (key == "checked") {
      auto [at, ec] = std::from_chars(value.data(), value.data() + value.size(), record.checkedAt);
      // The whole value must be a number: "12x" voids the record, while an unknown key is just
      // skipped.
      if (ec != std::errc() || at != value.data() + value.size()) return std::nullopt;
      checked = true;
    }
  }
  if (!checked) return std::nullopt;
  return record;
}

std::string FetchedRecord::NameFor(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view folder = path.substr(0, slash + 1), name = path.substr(slash + 1);
  // The dot and the suffix take 9 bytes, so a name of up to 246 bytes fits.
  if (name.empty() || 1 + name.size() + kSuffix.size() > kMaxName) return {};
  std::string out(folder);
  out += '.';
  out += name;
  out += kSuffix;
  return out;
}

bool FetchedRecord::Due(std::int64_t now_ms, double interval_seconds,
                        std::string_view version) const {
  if (version != contentVersion) return true;
  // With an interval of 60, a file checked at 1000 ms is due from 61000 ms on.
  return static_cast<double>(now_ms - checkedAt) >= interval_seconds * 1000;
}

bool FetchedRecord::WriteOn(int fd) const {
  const std::string text = Text();
  return ::fsetxattr(fd, kAttribute, text.data(), text.size(), 0) == 0;
}

std::optional<FetchedRecord> FetchedRecord::ReadOn(int fd, bool* unsupported) {
  char text[kMaxText];
  const ssize_t n = ::fgetxattr(fd, kAttribute, text, sizeof text);
  *unsupported = n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP);
  // A missing attribute, or one larger than the buffer, also ends here but leaves `unsupported`
  // false, so the caller does not look for a file beside it.
  if (n < 0) return std::nullopt;
  return Parse(std::string_view(text, static_cast<std::size_t>(n)));
}

std::int64_t FetchedRecord::Now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool FetchedFiles::Find(std::string_view path, const FileStamp& stamp,
                        std::optional<FetchedRecord>* record) const {
  MutexLock lock(mutex_);
  auto it = entries_.find(path);
  // An entry with another stamp counts as not found; it stays until Remember overwrites it.
  if (it == entries_.end() || !(it->second.stamp == stamp)) return false;
  *record = it->second.record;
  return true;
}

void FetchedFiles::Remember(std::string_view path, const FileStamp& stamp,
                            std::optional<FetchedRecord> record) {
  MutexLock lock(mutex_);
  // A null record is stored too, so a file known to have none is not read again on each request.
  entries_[std::string(path)] = Entry{stamp, std::move(record)};
}

void FetchedFiles::Forget(std::string_view path) {
  MutexLock lock(mutex_);
  if (auto it = entries_.find(path); it != entries_.end()) entries_.erase(it);
}

void FetchedFiles::Clear() {
  MutexLock lock(mutex_);
  entries_.clear();
}

}  // namespace tobble
