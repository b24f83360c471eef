#pragma once

#include <optional>
#include <string>

#include "shell/foundation/login_json.h"

namespace tobble {

// The game server's API paths; made anew for every request.
struct URI {
  std::string VERSION = "/v2/api/appversion";
  std::string LOGIN = "/v2/api/login";
};

// The version check's answer: the lowest version the server accepts ("-": every version).
struct VersionCheckJSON {
  std::string version;
  std::string OS;
};

// Both answers are read by member name: missing members (or members of another type) keep
// their initial values, unknown members are ignored. Nothing when the text is not a JSON object.
std::optional<VersionCheckJSON> ReadVersionCheckJSON(const std::string& text);
std::optional<LoginJson> ReadLoginJson(const std::string& text);

// host + "/v2/api/login", with "?UUID=" and the id when there is one. The id is
// percent-escaped byte by byte (a real id has only letters, digits and "-", so it goes unchanged),
// so a stored or page-given id can never add query members or break the URL.
std::string LoginURL(const std::string& host, const std::string& uuid);

}  // namespace tobble
