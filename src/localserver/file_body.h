#pragma once

#include <string>

typedef struct _GBytes GBytes;

namespace tobble {

// A file's bytes ready to hand to a response: small files are read, larger ones mapped, so a
// big file never sits in the shell's own memory.
class FileBody {
 public:
  enum class Status { Found, Missing, Failed };

  FileBody() = default;
  FileBody(FileBody&& other) noexcept;
  FileBody& operator=(FileBody&& other) noexcept;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody();

  // Opens `path`. Missing when there is no regular file there (nothing, or a directory);
  // Failed with a message when it exists but cannot be read.
  static FileBody Open(const char* path);

  Status status() const { return status_; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  GBytes* bytes() const { return bytes_; }  // borrowed; null when missing, failed or empty
  const std::string& error() const { return error_; }

  static constexpr std::size_t kMapThreshold = 64 * 1024;

 private:
  friend class FileCache;

  Status status_ = Status::Missing;
  std::size_t size_ = 0;
  GBytes* bytes_ = nullptr;
  std::string error_;
};

}  // namespace tobble
