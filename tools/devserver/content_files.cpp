#include "content_files.h"

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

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
  std::filesystem::path file = std::filesystem::path(content_dir) / req.path.substr(1);
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) file /= "index.html";
  if (!std::filesystem::is_regular_file(file, ec)) return DevResponse::Text(404, "not found");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  if (!in && !in.eof()) return DevResponse::Text(500, "cannot read file");
  DevResponse r;
  r.body = data.str();
  r.contentType = MimeType(file.filename().string(), r.body);
  return r;
}

}  // namespace devserver
