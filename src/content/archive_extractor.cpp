/*
 * Unpacks a zip archive into a folder so that each file appears there whole or not at all.
 * ExtractArchive opens the archive and has CheckSize hold the declared sizes against the limits
 * before the disk is touched. It then walks the entries in order: the name is checked, the folders
 * are made, a folder in the file's place is removed, and CopyEntry streams the data through an
 * OutFile. One ExtractResult collects counts, refusals and the error along the way; its ok turns
 * true only after the last entry.
 */
#include "content/archive_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "content/content_root.h"
#include "content/safe_path.h"
#include "engine/atomic_file.h"
#include "engine/bundles/zip_handle.h"

namespace tobble {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferSize = 1 << 20;

// A temporary file beside an entry's target; removed unless it was renamed into place.
class OutFile {
 public:
  // O_EXCL makes the open fail when the temporary name is already taken. Check ok() before
  // writing: a failed open shows only there.
  explicit OutFile(const fs::path& target)
      : target_(target),
        temporary_(TemporaryPathFor(target)),
        fd_(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) {}
  ~OutFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temporary_.c_str());
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool Write(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // Closes the file and renames it over the target.
  bool Commit() {
    int rc = ::close(fd_);
    // Cleared before the result is looked at, so the destructor cannot close the descriptor again.
    // A failed close or rename leaves committed_ false, and the destructor then removes the
    // temporary file.
    fd_ = -1;
    if (rc != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

 private:
  fs::path target_;
  fs::path temporary_;
  // Opened from temporary_, so it has to stay declared after it: members are initialised in
  // declaration order.
  int fd_;
  bool committed_ = false;
};

// Makes directories once per run: archives list many files per folder.
class DirectoryMaker {
 public:
  DirectoryMaker(const fs::path& root, std::vector<fs::path>* replaced)
      : root_(root), replaced_(replaced) {}
  bool Make(const fs::path& relative, std::string& error) {
    if (made_.count(relative.native())) return true;
    if (Status made = MakeDirectoriesBeneath(root_, relative, replaced_); !made) {
      error = made.error();
      return false;
    }
    made_.insert(relative.native());
    return true;
  }

 private:
  fs::path root_;
  std::vector<fs::path>* replaced_;
  std::unordered_set<std::string> made_;
};

// The nearest folder of `path` that exists, for the free space of its file system.
fs::path ExistingAncestor(fs::path path) {
  std::error_code ec;
  // statvfs needs a path that exists: with only /data there, /data/app/new gives /data. Comparing
  // with the parent ends the walk at the root, which is its own parent.
  while (!path.empty() && !fs::is_directory(path, ec) && path.has_parent_path() &&
         path.parent_path() != path)
    path = path.parent_path();
  return path;
}

std::string MiB(uint64_t bytes) {
  return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

std::optional<uint64_t> FreeSpace(const fs::path& where) {
  struct statvfs fsinfo {};
  if (::statvfs(where.c_str(), &fsinfo) != 0) return std::nullopt;
  return uint64_t(fsinfo.f_bavail) * uint64_t(fsinfo.f_frsize);
}

// Stops at the largest value instead of wrapping round, since a wrapped total would look small and
// pass the cap. The test subtracts because a + b could itself overflow.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The most the unpacking has on disk beyond what is there now. Each entry is written beside the
// file it replaces and renamed over it, so that file's space comes back only after the entry is
// whole: a retry after a full disk needs room for what is missing, not for all of it again.
uint64_t SpaceNeeded(zip_t* zip, const fs::path& directory) {
  std::unordered_map<std::string, uint64_t> sizes;  // of the files the entries replace, as they go
  uint64_t written = 0, freed = 0, peak = 0;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_NAME))
      continue;
    const std::string name = st.name;
    auto relative = SafeRelativePath(name);
    if (!relative || name.back() == '/') continue;  // refused, or a folder: nothing written
    uint64_t old = 0;
    // A name listed twice replaces its own earlier copy, so the size recorded for that copy
    // counts, not that of the file on disk now.
    if (auto known = sizes.find(relative->native()); known != sizes.end()) {
      old = known->second;
    } else {
      struct stat file {};
      if (::lstat((directory / *relative).c_str(), &file) == 0 && S_ISREG(file.st_mode))
        old = static_cast<uint64_t>(file.st_size);
    }
    const uint64_t during = SaturatingAdd(written, st.size);
    // The peak is taken before the old file's space counts as freed. Two 10-byte files replaced by
    // 12-byte ones need 12 during the first entry, then 24 - 10 = 14 during the second, so the
    // result is 14 and not 24.
    peak = std::max(peak, during > freed ? during - freed : 0);
    written = during;
    freed = SaturatingAdd(freed, old);
    sizes[relative->native()] = st.size;
  }
  return peak;
}

// The entries' declared sizes, held against the cap and the free space before anything is
// written.
bool CheckSize(zip_t* zip, const fs::path& directory, const ExtractLimits& limits,
               ExtractResult& result) {
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE)) {
      result.error = "cannot read entry " + std::to_string(i) + ": " + ZipErrorText(zip);
      return false;
    }
    result.bytes = SaturatingAdd(result.bytes, st.size);
  }
  if (result.bytes > limits.maxBytes) {
    result.refusedBeforeWriting = true;
    result.error = "the archive unpacks to " + MiB(result.bytes) + ", above the unpacking cap of " +
                   MiB(limits.maxBytes);
    return false;
  }
  if (!limits.checkFreeSpace) return true;
  fs::path where = ExistingAncestor(directory);
  std::optional<uint64_t> space = limits.freeSpace ? limits.freeSpace(where) : FreeSpace(where);
  if (!space) return true;  // unknown: the writes will tell
  const uint64_t free = *space;
  result.needed = SpaceNeeded(zip, directory);
  // The first comparison keeps the unsigned subtraction from wrapping. With 100 MiB free and a 64
  // MiB margin, 36 MiB needed passes and 37 MiB is refused.
  if (result.needed > free || free - result.needed < limits.freeSpaceMargin) {
    result.refusedBeforeWriting = true;
    result.error = "the archive unpacks to " + MiB(result.bytes) + ", " + MiB(result.needed) +
                   " beyond the files it replaces, and " + MiB(limits.freeSpaceMargin) +
                   " must stay free, but only " + MiB(free) + " are free in " + where.string();
    return false;
  }
  return true;
}

// Copies one entry into its temporary file; no more than the size it declared.
bool CopyEntry(zip_t* zip, zip_uint64_t index, const std::string& name, const fs::path& target,
               char* buffer, std::string& error) {
  zip_stat_t st;
  zip_stat_init(&st);
  zip_stat_index(zip, index, 0, &st);
  ZipFilePtr in(zip_fopen_index(zip, index, 0));
  if (!in) {
    error = "cannot read " + name + ": " + ZipErrorText(zip);
    return false;
  }
  // From here on each early return destroys out, which deletes the temporary file and leaves the
  // target as it was.
  OutFile out(target);
  if (!out.ok()) {
    error = "cannot write " + target.string() + ": " + std::strerror(errno);
    return false;
  }
  uint64_t written = 0;
  for (;;) {
    zip_int64_t n = zip_fread(in.get(), buffer, kBufferSize);
    if (n < 0) {
      // Truncated data or a checksum mismatch: the archive is damaged.
      error = "cannot read " + name + ": " + zip_file_strerror(in.get());
      return false;
    }
    // The only way to Commit: libzip compares the checksum on reaching the end of the data, so a
    // damaged entry does not replace the file in place.
    if (n == 0) break;
    written += static_cast<uint64_t>(n);
    // Tested before the write, because the space check relied on the declared size. With 1,500,000
    // bytes declared, a second full read brings written to 2,097,152 and the copy stops with just
    // the first chunk in the temporary file.
    if ((st.valid & ZIP_STAT_SIZE) && written > st.size) {
      error = "cannot read " + name + ": more data than its declared size";
      return false;
    }
    if (!out.Write(buffer, static_cast<size_t>(n))) {
      error = "cannot write " + target.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!out.Commit()) {
    error = "cannot write " + target.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

ExtractResult ExtractArchive(const fs::path& archive, const fs::path& directory,
                             const ExtractLimits& limits) {
  ExtractResult result;
  Result<ZipPtr> opened = OpenZipFile(archive);
  if (!opened) {
    result.error = "cannot open " + archive.string() + ": " + opened.error();
    return result;
  }
  ZipPtr zip = std::move(opened).value();
  // Comes before the folder is created, so a refused archive leaves the disk unchanged.
  if (!CheckSize(zip.get(), directory, limits, result)) return result;
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (!fs::is_directory(directory)) {
    result.error = "cannot create " + directory.string() + ": " + ec.message();
    return result;
  }
  DirectoryMaker dirs(directory, &result.replaced);
  auto buffer = std::make_unique<char[]>(kBufferSize);
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(zip.get(), index, 0);
    if (!raw) {
      result.error = "cannot read entry " + std::to_string(i) + ": " + ZipErrorText(zip.get());
      return result;
    }
    std::string name(raw);
    auto relative = SafeRelativePath(name);
    if (!relative) {
      // A refused name is not a failure: ok can still end up true, so callers have to look at this
      // list as well.
      result.refused.push_back(name);
      continue;
    }
    bool is_directory = name.back() == '/';
    // For a file at the top level the parent path is empty, and Make then has nothing to create.
    if (!dirs.Make(is_directory ? *relative : relative->parent_path(), result.error)) return result;
    if (is_directory) continue;
    // rename cannot put a file over a folder, so the folder has to go before CopyEntry commits.
    if (Status cleared =
            RemoveDirectoryWhereFileGoes(directory, *relative, &result.replacedFolders);
        !cleared) {
      result.error = cleared.error();
      return result;
    }
    // Files from earlier entries stay in place when this one fails; result.files tells how many
    // were finished.
    if (!CopyEntry(zip.get(), index, name, directory / *relative, buffer.get(), result.error))
      return result;
    ++result.files;
  }
  result.ok = true;
  return result;
}

}  // namespace tobble
