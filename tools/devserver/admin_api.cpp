// The switches of a running server, for tests and developers: GET /admin/state reads them,
// POST /admin/state with a JSON object changes them; GET /admin/requests lists what the latest
// requests carried. Only loopback peers may use it, whatever
// address the server listens on.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "database.h"
#include "dev_state.h"
#include "route_table.h"

namespace devserver {
namespace {

DevResponse State(const DevRequest& req, DevContext& ctx) {
  if (!req.fromLoopback) return DevResponse::Json(403, R"({"error":"admin is loopback only"})");
  if (req.method == "POST") {
    auto patch = nlohmann::json::parse(req.body, nullptr, false);
    if (patch.is_discarded()) return DevResponse::Json(400, R"({"error":"body is not JSON"})");
    try {
      ctx.state.Apply(patch);
    } catch (const std::invalid_argument& e) {
      return DevResponse::Json(400, nlohmann::json({{"error", e.what()}}).dump());
    }
  }
  nlohmann::json out = ctx.state.ToJson();
  out["users"] = ctx.db.UserCount();
  return DevResponse::Json(200, out.dump());
}

DevResponse Requests(const DevRequest& req, DevContext& ctx) {
  if (!req.fromLoopback) return DevResponse::Json(403, R"({"error":"admin is loopback only"})");
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : ctx.state.recent) out.push_back(r);
  return DevResponse::Json(200, out.dump());
}

RouteRegistrar get_requests({"GET", "/admin/requests", false, &Requests});
RouteRegistrar get_state({"GET", "/admin/state", false, &State});
RouteRegistrar post_state({"POST", "/admin/state", false, &State});

}  // namespace
}  // namespace devserver
