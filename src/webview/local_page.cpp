/*
 * Joins the local HTTP server's base URL and a path, adding no slash.
 */
#include "webview/local_page.h"

#include "localserver/http_server.h"

namespace tobble {

std::string LocalPageUrl(const std::string& path) {
  return HTTPServer::Instance().BaseUrl() + path;
}

}  // namespace tobble
