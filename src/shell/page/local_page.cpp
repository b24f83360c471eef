/*
 * Puts the server's base address before a path; an empty path gives the base alone.
 */
#include "shell/page/internal/local_page.h"

#include "shell/localserver/http_server.h"

namespace tobble {

std::string LocalPageUrl(const std::string& path) {
  return HTTPServer::Instance().BaseUrl() + path;
}

}  // namespace tobble
