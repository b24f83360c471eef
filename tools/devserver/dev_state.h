#pragma once

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

// A forced answer for one exchange ("appversion", "login", or "content" for every content file),
// so every failure of the client can be driven: a status, a raw body, a connection cut after the
// status line, an answer that never comes (`hang`) or one that comes a byte at a time and never
// ends (`trickle`).
struct Fault {
  int status = 200;
  std::optional<std::string> body;
  bool cut = false;
  bool hang = false;
  bool trickle = false;
  // For "content" only, the real file served slowly or cut: its body in pieces of `paceBytes`
  // every `paceMs` (0: all at once), and the connection closed after `cutAfter` body bytes
  // (-1: never), short of the length announced.
  int paceMs = 0;
  int paceBytes = 4096;
  long long cutAfter = -1;

  bool ShapesContent() const { return paceMs > 0 || cutAfter >= 0; }
};

// The switches a developer or a test changes while the server runs. Set from the settings file
// at start and through the admin endpoint later; both use the same JSON shape:
//   {"maintenance": false, "minimum_version": "-", "js_files": ["a.js"], "contents": "...",
//    "contentVersion": "1", "faults": {"login": {"status": 500} | null}, ...}
// Keys this file does not know are kept in `extra` for other endpoints to read.
class DevState {
 public:
  bool maintenance = false;
  std::string minimumVersion = "-";
  std::vector<std::string> jsFiles = {"app/game.min.js"};
  std::string contents = "default";
  // The login answer's contentVersion: a change makes the shell ask about its fetched files
  // again.
  std::string contentVersion = "1";
  std::map<std::string, Fault> faults;
  nlohmann::json extra = nlohmann::json::object();
  // The latest requests (method, target, headers in order), oldest first, for "what did the
  // app send?" (GET /admin/requests).
  std::deque<nlohmann::json> recent;
  static constexpr size_t kRecentLimit = 100;

  // Applies a patch; on a wrong shape throws std::invalid_argument and changes nothing.
  void Apply(const nlohmann::json& patch);
  nlohmann::json ToJson() const;
  // The js_files member of the login answer: the script list as JSON text.
  std::string JsFilesText() const;
  const Fault* FaultFor(const std::string& exchange) const;
  void Remember(nlohmann::json request);
};

}  // namespace devserver
