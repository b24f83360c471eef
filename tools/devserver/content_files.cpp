#include "content_files.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "base/files/beneath.h"

namespace devserver {
namespace {

bool HasDotDot(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return false;
}

bool ReadAll(int fd, std::string* out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

std::string MimeType(const std::string& name, const std::string& data) {
  gboolean uncertain = FALSE;
  std::unique_ptr<char, decltype(&g_free)> type(
      g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(data.data()), data.size(),
                           &uncertain),
      &g_free);
  std::unique_ptr<char, decltype(&g_free)> mime(g_content_type_get_mime_type(type.get()), &g_free);
  return mime ? mime.get() : "application/octet-stream";
}

}  // namespace

DevResponse ServeContent(const DevRequest& req, const std::string& content_dir) {
  if (req.method != "GET" && req.method != "HEAD")
    return DevResponse::Text(405, "method not allowed");
  if (HasDotDot(req.path)) return DevResponse::Text(400, "path climbs out of the content folder");
  if (content_dir.empty()) return DevResponse::Text(404, "no content folder");
  // Opened beneath the folder: "//etc/x" names the folder's etc/x, and no link is followed.
  // Non-blocking, so a FIFO (or anything else that waits for a peer) never holds the server up:
  // only regular files are read.
  std::string name = req.path;
  constexpr int kFlags = O_RDONLY | O_NONBLOCK;
  tobble::UniqueFd fd = tobble::OpenBeneath(content_dir, name, kFlags);
  struct stat st;
  if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    name += "/index.html";
    fd = tobble::OpenBeneath(content_dir, name, kFlags);
  }
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return DevResponse::Text(404, "not found");
  DevResponse r;
  if (!ReadAll(fd.get(), &r.body)) return DevResponse::Text(500, "cannot read file");
  r.contentType = MimeType(std::filesystem::path(name).filename().string(), r.body);
  return r;
}

}  // namespace devserver
