#include "content/archive_extractor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "content/safe_path.h"
#include "engine/bundles/zip_handle.h"

namespace tobble {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferSize = 1 << 20;

class OutFile {
 public:
  explicit OutFile(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~OutFile() {
    if (fd_ >= 0) ::close(fd_);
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
  bool Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

// Makes directories once per run: archives list many files per folder.
class DirectoryMaker {
 public:
  bool Make(const fs::path& dir, std::string& error) {
    if (made_.count(dir.native())) return true;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec && !fs::is_directory(dir)) {
      error = "cannot create " + dir.string() + ": " + ec.message();
      return false;
    }
    made_.insert(dir.native());
    return true;
  }

 private:
  std::unordered_set<std::string> made_;
};

}  // namespace

ExtractResult ExtractArchive(const fs::path& archive, const fs::path& directory) {
  ExtractResult result;
  std::string error;
  ZipPtr zip = OpenZipFile(archive, &error);
  if (!zip) {
    result.error = "cannot open " + archive.string() + ": " + error;
    return result;
  }
  DirectoryMaker dirs;
  if (!dirs.Make(directory, result.error)) return result;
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
      result.refused.push_back(name);
      continue;
    }
    fs::path target = directory / *relative;
    bool is_directory = name.back() == '/';
    if (!dirs.Make(is_directory ? target : target.parent_path(), result.error)) return result;
    if (is_directory) continue;

    ZipFilePtr in(zip_fopen_index(zip.get(), index, 0));
    if (!in) {
      result.error = "cannot read " + name + ": " + ZipErrorText(zip.get());
      return result;
    }
    OutFile out(target);
    if (!out.ok()) {
      result.error = "cannot write " + target.string() + ": " + std::strerror(errno);
      return result;
    }
    for (;;) {
      zip_int64_t n = zip_fread(in.get(), buffer.get(), kBufferSize);
      if (n < 0) {
        // Truncated data or a checksum mismatch: the archive is damaged.
        result.error = "cannot read " + name + ": " + zip_file_strerror(in.get());
        return result;
      }
      if (n == 0) break;
      if (!out.Write(buffer.get(), static_cast<size_t>(n))) {
        result.error = "cannot write " + target.string() + ": " + std::strerror(errno);
        return result;
      }
    }
    if (!out.Close()) {
      result.error = "cannot write " + target.string() + ": " + std::strerror(errno);
      return result;
    }
    ++result.files;
  }
  result.ok = true;
  return result;
}

}  // namespace tobble
