#include "webview/local_page.h"

#include "engine/app_settings.h"

namespace tobble {

std::string LocalPageUrl(const std::string& path) {
  const int port = AppSettings::Current().GetInt("listenPort", 50000);
  return "http://localhost:" + std::to_string(port) + "/" + path;
}

}  // namespace tobble
