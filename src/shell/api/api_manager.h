#pragma once

#include <string>

#include "engine/routine.h"
#include "platform/http/http_response.h"
#include "shell/api/api_records.h"
#include "shell/foundation/game_state.h"
#include "shell/foundation/singleton_component.h"

namespace tobble {

// The game server's client: the version check and the login, each one request in a routine
// that shows its own dialog on failure and reports a GameState (Init on failure) exactly once.
class APIManager : public SingletonComponent<APIManager> {
 public:
  static constexpr const char* kTypeName = "APIManager";

  // The API base URL of the current release target (scheme and authority, no trailing "/").
  std::string host;

  // Reads `host` from the session's ApiURL table for its target.
  void Init();
  Routine CheckVersion(GameStateCallback callBack);
  // An empty `uuid` asks the server for a new user.
  Routine Login(std::string uuid, GameStateCallback callBack);

 private:
  // `url`/`outcome`: the request as the dialog's log line names it.
  GameState VersionProcess(const std::string& url, const HttpResponse& request);
  GameState LoginProcess(const std::string& outcome, const HttpResponse& request, GameState result);
};

}  // namespace tobble
