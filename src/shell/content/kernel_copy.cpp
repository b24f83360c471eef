/*
 * Copies a file by trying the cheapest way first: a clone ioctl, then copy_file_range, then a read
 * and write loop. The stream takes over only while no byte has been copied, so both descriptors
 * still stand at offset zero when it starts. Failures travel through errno, which CopyFileByKernel
 * turns into the returned reason after removing the partial target.
 */
#include "shell/content/kernel_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/files/beneath.h"
#include "base/files/beneath_writer.h"

namespace tobble {
namespace {

constexpr size_t kChunk = 16 << 20;  // per copy_file_range call: the stop flag is seen between
constexpr size_t kBuffer = 1 << 20;

enum class Copied { Done, Unsupported, Failed };

Copied ByCopyFileRange(int in, int out, const std::atomic<bool>& stop) {
  bool any = false;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) {
      // The caller builds its message from errno, so a stop needs a value of its own here.
      errno = ECANCELED;
      return Copied::Failed;
    }
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Not between these two file systems (or not at all here): the stream does it.
      const bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                               errno == EOPNOTSUPP || errno == EBADF;
      // Once a call has moved bytes, both file offsets have advanced, so even EXDEV is then a
      // failure and not a reason to start the stream.
      return !any && unsupported ? Copied::Unsupported : Copied::Failed;
    }
    if (n == 0) return Copied::Done;
    any = true;
  }
}

bool ByStream(int in, int out, const std::atomic<bool>& stop) {
  auto buffer = std::make_unique<char[]>(kBuffer);
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) {
      errno = ECANCELED;
      return false;
    }
    ssize_t n = ::read(in, buffer.get(), kBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      // A write may take less than it was asked to: with n = 1000 and 600 written, the next turn
      // sends the 400 bytes from offset 600.
      ssize_t w = ::write(out, buffer.get() + at, static_cast<size_t>(n - at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      at += w;
    }
  }
}

}  // namespace

Status CopyFileByKernel(const std::filesystem::path& source, const std::filesystem::path& target,
                        const std::atomic<bool>& stop) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return FileFailure("cannot open", source, errno);
  // O_EXCL makes an existing target an error, so the unlink on failure is reached only after this
  // call has created the file.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out.valid()) return FileFailure("cannot create", target, errno);
  bool ok = ::ioctl(out.get(), FICLONE, in.get()) == 0;
  if (!ok) {
    const Copied copied = ByCopyFileRange(in.get(), out.get(), stop);
    ok = copied == Copied::Done ||
         (copied == Copied::Unsupported && ByStream(in.get(), out.get(), stop));
  }
  if (!ok) {
    // Closing and unlinking can change errno, so the copy's own error is saved first.
    const int err = errno;
    out.reset();
    ::unlink(target.c_str());
    return FileFailure("cannot copy", source, err);
  }
  return Status::Ok();
}

}  // namespace tobble
