#include "shell/localserver/internal/request_handler.h"

#include "base/threading/main_thread.h"
#include "platform/app_settings.h"
#include "platform/preferences.h"
#include "shell/foundation/session.h"

namespace tobble {

// The login's content version, kept in the preferences so that a later answer without one (or
// a start before the login) goes on with the last one the server named.
std::string RequestHandler::ContentVersion(const Session& session) {
  Preferences* prefs = Preferences::CurrentOrNull();
  const auto& login = session.login_json();
  if (login && !login->contentVersion.empty()) {
    if (prefs && prefs->GetString(kContentVersionKey) != login->contentVersion) {
      prefs->SetString(kContentVersionKey, login->contentVersion);
      prefs->Save();
    }
    return login->contentVersion;
  }
  return prefs ? prefs->GetString(kContentVersionKey) : std::string();
}

ContentSnapshot RequestHandler::CurrentSnapshot() {
  ContentSnapshot snapshot;
  const AppPaths& paths = AppPaths::Current();
  snapshot.cache = paths.cache;
  snapshot.packaged = paths.packaged;
  const AppSettings& settings = AppSettings::Current();
  // Threaded WebAssembly needs SharedArrayBuffer, which only a cross-origin isolated page has.
  snapshot.headers.crossOriginIsolated = settings.GetBool("crossOriginIsolation", false);
  const int limit_mib = settings.GetInt("fetchLimitMiB", 0);
  if (limit_mib > 0) snapshot.fetchLimitBytes = static_cast<std::uint64_t>(limit_mib) << 20;
  snapshot.fetchTimeoutSeconds = settings.HttpTimeoutSeconds();
  snapshot.recheckSeconds = settings.ContentRecheckSeconds();
  Session& session = Session::Current();
  snapshot.contentVersion = ContentVersion(session);
  try {
    const std::string& url = session.ForTarget(&TargetTables::AppURL);
    if (url.empty())
      snapshot.serverError = "the AppURL entry of " + ToName(session.Target()) + " is empty";
    else
      snapshot.server = url.substr(0, url.size() - 1);
  } catch (const std::exception& e) {
    snapshot.serverError = e.what();  // only the fetches fail with it
  }
  return snapshot;
}

std::shared_ptr<RequestSink> RequestHandler::Sink() {
  if (!service_) service_ = std::make_shared<ContentService>();
  PublishIfChanged();
  return service_;
}

void RequestHandler::Start() {
  PublishIfChanged();
}

// A change of release target (the development build's switch) or of the folders reaches the
// listener's thread by the next frame.
void RequestHandler::Update() {
  PublishIfChanged();
}

void RequestHandler::PublishIfChanged() {
  TOBBLE_ASSERT_MAIN_THREAD();
  if (!service_) return;
  ContentSnapshot now = CurrentSnapshot();
  auto published = service_->Snapshot();
  if (published && *published == now) return;
  server = now.server;
  service_->Publish(std::make_shared<const ContentSnapshot>(std::move(now)));
}

void RequestHandler::OnDestroy() {
  if (service_) service_->Detach();
}

void RequestHandler::Init() {
  server = Session::Current().ForTarget(&TargetTables::AppURL);
}

std::size_t RequestHandler::PendingDownloads() const {
  return service_ ? service_->PendingDownloads() : 0;
}

std::size_t RequestHandler::WaitingRequests() const {
  return service_ ? service_->WaitingRequests() : 0;
}

}  // namespace tobble
