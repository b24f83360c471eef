/*
 * Asks the game server whether this app version is accepted and logs the player in. Each routine
 * builds its URL from host, awaits one GET, hands the answer to its Process method and passes the
 * resulting GameState to the callback. The Process methods sort the answer by connection error,
 * then status, then content, and pick a dialog for each failure. A successful login also stores
 * the user id and fills the session.
 */
#include "shell/api/api_manager.h"

#include "base/log.h"
#include "platform/device.h"
#include "platform/http/http_client.h"
#include "platform/preferences.h"
#include "shell/api/internal/version_number.h"
#include "shell/api/stored_id.h"
#include "shell/api/util.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/error_code.h"
#include "shell/foundation/game_data.h"
#include "shell/foundation/locale.h"
#include "shell/foundation/session.h"

namespace tobble {
namespace {

constexpr const char* kLocaleHeader = "x-kids-tobble-locale";

std::string LocaleTag() {
  return EnumExtend::ToName(GameData::Require().locale());
}

// The cause carries the request's outcome text, so a dialog can be traced to the request behind
// it.
void Show(DialogType type, int code, const std::string& cause) {
  DialogManager::Instance().show(type, code, "", cause);
}

}  // namespace

void APIManager::Init() {
  // Has to run before CheckVersion or Login, since both build their URLs from host.
  host = Session::Current().ForTarget(&TargetTables::ApiURL);
}

Routine APIManager::CheckVersion(GameStateCallback callBack) {
  URI uri;
  // On iOS the path comes out as "/v2/api/appversion/ios".
  std::string url = host + uri.VERSION + (Device::Current().IsIOS() ? "/ios" : "/android");
  HttpHeaders headers;
  headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
  headers.emplace_back(kLocaleHeader, LocaleTag());
  HttpResponse request = co_await HttpClient::Get(url, headers);
  GameState result = VersionProcess(url, request);
  callBack(result);
}

GameState APIManager::VersionProcess(const std::string& url, const HttpResponse& request) {
  const std::string outcome = request.Outcome("GET", url);
  if (request.connectionError) {
    // A 503 counts as maintenance even when it comes with a connection error, just as in the
    // status switch below.
    if (request.status == 503) {
      Show(DialogType::Maintenance, 0, outcome);
    } else {
      Show(DialogType::Network, ErrorCode::VersionCheckUnreachable, outcome);
    }
    return GameState::Init;
  }
  switch (request.status) {
    case 200: {
      std::string app_text = Device::Current().AppVersion();
      auto answer = ReadVersionCheckJSON(request.text());
      if (!answer) {
        Show(DialogType::Network, ErrorCode::UnexpectedAnswer,
             outcome + ", the answer is not a JSON object");
        return GameState::Init;
      }
      const bool every_version = answer->version == "-";
      // The "0.0.0" stands in for "-" in the log line; it is never compared, because that case
      // returns first.
      std::string server_text = every_version ? "0.0.0" : answer->version;
      Log::Info("API Version: " + server_text);
      Log::Info("Application Version:" + app_text);
      // "-" lets every app through, also one whose version text cannot be compared.
      if (every_version) return GameState::VersionCheck;
      // Both texts have to parse before they are compared. If neither does, the message names the
      // server's, which is tested first.
      auto server = VersionNumber::Parse(server_text);
      auto app = VersionNumber::Parse(app_text);
      if (!server || !app) {
        Show(DialogType::Network, ErrorCode::UnexpectedAnswer,
             outcome + ", '" + (server ? app_text : server_text) + "' is not a version");
        return GameState::Init;
      }
      // Only a greater server version stops the app; an equal one passes.
      if (*server > *app) {
        Show(DialogType::Version, 0,
             outcome + ", the server wants version " + server_text + " (this is " + app_text + ")");
        return GameState::Init;
      }
      return GameState::VersionCheck;
    }
    case 401:
    case 500:
      // The HTTP status itself serves as the dialog's code, so a 401 shows 401.
      Show(DialogType::Network, static_cast<int>(request.status), outcome);
      return GameState::Init;
    case 503:
      Show(DialogType::Maintenance, 0, outcome);
      return GameState::Init;
    default:
      Show(DialogType::Network, ErrorCode::UnexpectedAnswer, outcome);
      return GameState::Init;
  }
}

// The uuid is taken by value because the routine suspends at co_await and still reads it
// afterwards; a reference could outlive the caller's string.
Routine APIManager::Login(std::string uuid, GameStateCallback callBack) {
  HttpHeaders headers;
  headers.emplace_back(kLocaleHeader, LocaleTag());
  HttpResponse request = co_await HttpClient::Get(LoginURL(host, uuid), headers);
  // The user id logs a player in: the log names the request without it.
  const std::string logged_url = LoginURL(host, "") + (uuid.empty() ? "" : "?UUID=(the stored id)");
  GameState result =
      LoginProcess(request.Outcome("GET", logged_url), request, GameState::LoginCheck);
  callBack(result);
}

// The result argument is the state to report on success; each failure returns Init instead.
GameState APIManager::LoginProcess(const std::string& outcome, const HttpResponse& request,
                                   GameState result) {
  if (request.connectionError) {
    // Unlike the version check, a lost connection here offers the NewLogin dialog, unless the
    // status is 503.
    Show(request.status == 503 ? DialogType::Maintenance : DialogType::NewLogin, 0, outcome);
    return GameState::Init;
  }
  switch (request.status) {
    case 200: {
      auto answer = ReadLoginJson(request.text());
      // Without a user id there is nothing to store and no user to start the game for.
      if (!answer || answer->uuid.empty()) {
        Show(DialogType::Network, ErrorCode::UnexpectedAnswer,
             outcome + (answer ? ", the answer carries no user id (uuid missing, empty or not text)"
                               : ", the answer is not a JSON object"));
        return GameState::Init;
      }
      // The id is on disk before anyone hears of the login.
      StoreId(answer->uuid);
      // The move comes after StoreId because it empties the answer, uuid included.
      Session::Current().SetLogin(std::move(*answer));
      return result;
    }
    case 401:
    case 500:
      // The base is added so that a 401 or 500 from the login has a different code from the same
      // status in the version check.
      Show(DialogType::Network, ErrorCode::LoginStatusBase + static_cast<int>(request.status),
           outcome);
      return GameState::Init;
    case 503:
      Show(DialogType::Maintenance, 0, outcome);
      return GameState::Init;
    default:
      // Any other status, such as 404, leads to NewLogin, where the version check would report an
      // unexpected answer.
      Show(DialogType::NewLogin, 0, outcome);
      return GameState::Init;
  }
}

}  // namespace tobble
