/*
 * Loads a regular file into one GBytes, mapped from kMapThreshold bytes upwards and read into
 * memory below that. A missing file keeps the initial status, while one that cannot be opened or
 * read becomes Failed with a reason. The object owns one reference to the bytes, which a move
 * hands over.
 */
#include "localserver/file_body.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tobble {
namespace {

// Closes the descriptor on every way out of Open; a mapping stays valid after that.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

std::string Describe(const char* what, const char* path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

}  // namespace

FileBody::FileBody(FileBody&& other) noexcept
    : status_(other.status_),
      size_(other.size_),
      bytes_(std::exchange(other.bytes_, nullptr)),
      error_(std::move(other.error_)) {}

FileBody& FileBody::operator=(FileBody&& other) noexcept {
  // Without this test, a self-assignment would drop the reference and then keep the pointer.
  if (this != &other) {
    if (bytes_) g_bytes_unref(bytes_);
    status_ = other.status_;
    size_ = other.size_;
    bytes_ = std::exchange(other.bytes_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

FileBody::~FileBody() {
  if (bytes_) g_bytes_unref(bytes_);
}

FileBody FileBody::Open(const char* path) {
  FileBody body;
  Fd file{open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    // A name too long or a file standing where a directory should be: there is no such file.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return body;
    body.status_ = Status::Failed;
    body.error_ = Describe("cannot open", path, errno);
    return body;
  }
  struct stat st;
  if (fstat(file.fd, &st) != 0) {
    body.status_ = Status::Failed;
    body.error_ = Describe("cannot stat", path, errno);
    return body;
  }
  // A directory or device counts as no such file.
  if (!S_ISREG(st.st_mode)) return body;
  body.status_ = Status::Found;
  body.size_ = static_cast<std::size_t>(st.st_size);
  // An empty file is Found with size 0 and no bytes object.
  if (body.size_ == 0) return body;

  if (body.size_ >= kMapThreshold) {
    GError* error = nullptr;
    GMappedFile* mapped = g_mapped_file_new_from_fd(file.fd, FALSE, &error);
    if (!mapped) {
      body.status_ = Status::Failed;
      body.error_ = std::string("cannot map ") + path + ": " + error->message;
      g_error_free(error);
      return body;
    }
    body.bytes_ = g_mapped_file_get_bytes(mapped);
    // The file may have changed since fstat, so the mapping's own length counts.
    body.size_ = g_bytes_get_size(body.bytes_);
    // The bytes keep the mapping alive from here on.
    g_mapped_file_unref(mapped);
    return body;
  }

  auto* data = static_cast<char*>(g_malloc(body.size_));
  std::size_t got = 0;
  while (got < body.size_) {
    ssize_t n = read(file.fd, data + got, body.size_ - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since later calls may change errno.
      int err = errno;
      g_free(data);
      body.status_ = Status::Failed;
      body.error_ = Describe("cannot read", path, err);
      return body;
    }
    if (n == 0) break;  // the file shrank under us: send what is there
    got += static_cast<std::size_t>(n);
  }
  // If 1000 bytes were expected but the file ended at 600, the size becomes 600 and matches the
  // bytes.
  body.size_ = got;
  // The buffer now belongs to the GBytes, which frees it with its last reference.
  body.bytes_ = g_bytes_new_take(data, got);
  return body;
}

}  // namespace tobble
