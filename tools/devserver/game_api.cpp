// The two exchanges of the game server: the version check and the login.
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "database.h"
#include "dev_state.h"
#include "route_table.h"

namespace devserver {
namespace {

// 8-4-4-4-12 hexadecimal digits.
bool IsUuid(const std::string& text) {
  // The fixed length comes first; after it, positions 8, 13, 18 and 23 must be dashes. Digits of
  // either case pass, and the version digit is not checked.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// A forced answer, or maintenance, before the real work.
std::optional<DevResponse> Override(const DevContext& ctx, const std::string& exchange) {
  // The fault is looked up before maintenance, so a forced answer still applies while maintenance
  // is on.
  if (const Fault* f = ctx.state.FaultFor(exchange)) return DevResponse::Forced(*f);
  if (ctx.state.maintenance) return DevResponse::Json(503, R"({"error":"maintenance"})");
  return std::nullopt;
}

DevResponse AppVersion(const DevRequest& req, DevContext& ctx) {
  std::string os = req.path.substr(req.path.rfind('/') + 1);
  // The whole path is compared, not just its last segment, so ".../appversion/x/ios" is a 404.
  // This precedes Override, so faults and maintenance do not affect unknown platforms.
  if (req.path != "/v2/api/appversion/android" && req.path != "/v2/api/appversion/ios")
    return DevResponse::Json(404, R"({"error":"unknown platform"})");
  if (auto r = Override(ctx, "appversion")) return *r;
  nlohmann::json answer = {{"version", ctx.state.minimumVersion}, {"OS", os}};
  return DevResponse::Json(200, answer.dump());
}

// js_files is a string holding JSON, not an array, so the client has to parse it a second time.
nlohmann::json LoginAnswer(const User& u, const DevState& state) {
  return {{"session_token", u.sessionToken},
          {"ga_id", "GA1." + u.displayId},
          {"uuid", u.uuid},
          {"display_id", u.displayId},
          {"contents", state.contents},
          {"login_count", u.loginCount},
          {"index_html", "app/index.html"},
          {"js_files", state.JsFilesText()},
          {"contentVersion", state.contentVersion}};
}

DevResponse Login(const DevRequest& req, DevContext& ctx) {
  if (auto r = Override(ctx, "login")) return *r;
  auto it = req.query.find("UUID");
  // Only a missing UUID creates a user. An empty "UUID=" skips the lookup and ends as malformed.
  if (it == req.query.end())
    return DevResponse::Json(200, LoginAnswer(ctx.db.CreateUser(), ctx.state).dump());
  std::string uuid = it->second;
  // Only ids in UUID form are lowercased; others are looked up exactly as sent.
  const bool uuid_form = IsUuid(uuid);
  if (uuid_form)
    std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // An id of another form is taken when a user has it (ids the game itself hands the page),
  // and refused as malformed otherwise.
  auto user = uuid.empty() ? std::nullopt : ctx.db.LoginAgain(uuid);
  // 400 means the id is neither known nor in UUID form; 404 means a well-formed id that no user
  // has.
  if (!user && !uuid_form) return DevResponse::Json(400, R"({"error":"malformed UUID"})");
  if (!user) return DevResponse::Json(404, R"({"error":"unknown UUID"})");
  return DevResponse::Json(200, LoginAnswer(*user, ctx.state).dump());
}

// Constructing these objects during static initialisation ties the handlers to their paths;
// nothing else here refers to them.
RouteRegistrar version_route({"GET", "/v2/api/appversion/", true, &AppVersion});
RouteRegistrar login_route({"GET", "/v2/api/login", false, &Login});

}  // namespace
}  // namespace devserver
