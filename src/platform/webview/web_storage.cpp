#include "platform/webview/internal/web_storage.h"

#include <webkit/webkit.h>

#include <memory>
#include <vector>

#include "base/log.h"
#include "platform/app_settings.h"

namespace tobble {
namespace {

struct SessionUnref {
  void operator()(WebKitNetworkSession* s) const { g_object_unref(s); }
};

struct SharedSession {
  WebStorageDirs dirs;
  std::unique_ptr<WebKitNetworkSession, SessionUnref> session;
  // Sessions replaced by a change of folders. They stay: WebKit fails loads of later views now
  // and then when a session it has served goes while the process runs.
  std::vector<std::unique_ptr<WebKitNetworkSession, SessionUnref>> retired;
};

std::unique_ptr<WebKitNetworkSession, SessionUnref> NewSession(const WebStorageDirs& dirs) {
  if (dirs.data.empty()) {
    Log::Info("WebView: no data folder, web storage lasts only this run");
    return std::unique_ptr<WebKitNetworkSession, SessionUnref>(
        webkit_network_session_new_ephemeral());
  }
  std::unique_ptr<WebKitNetworkSession, SessionUnref> session(webkit_network_session_new(
      dirs.data.c_str(), dirs.cache.empty() ? nullptr : dirs.cache.c_str()));
  // Without a cookie file WebKit keeps cookies in memory only, even in a persistent session.
  std::error_code ec;
  std::filesystem::create_directories(dirs.data, ec);
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(session.get()), dirs.cookies().c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  Log::Info("WebView: web storage in " + dirs.data.string() + ", web cache in " +
            dirs.cache.string());
  return session;
}

}  // namespace

WebStorageDirs CurrentWebStorageDirs() {
  const AppPaths& paths = AppPaths::Current();
  WebStorageDirs dirs;
  if (paths.data.empty()) return dirs;
  dirs.data = paths.data / "webkit";
  if (!paths.cache.empty()) dirs.cache = paths.cache / ".webkit";
  return dirs;
}

WebKitNetworkSession* SharedNetworkSession() {
  // Kept to the end of the process: WebKit may still use it while the process exits.
  static SharedSession& shared = *std::make_unique<SharedSession>().release();
  const WebStorageDirs dirs = CurrentWebStorageDirs();
  if (!shared.session || dirs.data != shared.dirs.data || dirs.cache != shared.dirs.cache) {
    if (shared.session) shared.retired.push_back(std::move(shared.session));
    shared.session = NewSession(dirs);
    shared.dirs = dirs;
  }
  return shared.session.get();
}

}  // namespace tobble
