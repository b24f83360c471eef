// Remote configuration: GET /remote-config answers {"entries": {key: text}} from the switch
// "remote_config", which tests and developers change while the server runs:
//   {"remote_config": {"values": {"group_a": "a", "dev_group_a": ""},
//                      "mode": "ok" | "throttle" | "error" | "invalid", "throttle_seconds": 3600}}
// "throttle" answers 429 with Retry-After, "error" 500, "invalid" 400 (a request the service
// refuses, as for an unknown project).
#include <nlohmann/json.hpp>

#include "dev_state.h"
#include "route_table.h"

namespace devserver {
namespace {

using nlohmann::json;

json Config(const DevState& state) {
  auto it = state.extra.find("remote_config");
  if (it != state.extra.end() && it->is_object()) return *it;
  return json::object();
}

DevResponse Fetch(const DevRequest&, DevContext& ctx) {
  json config = Config(ctx.state);
  std::string mode = config.value("mode", "ok");
  if (mode == "throttle") {
    int seconds =
        config.contains("throttle_seconds") && config["throttle_seconds"].is_number_integer()
            ? config["throttle_seconds"].get<int>()
            : 3600;
    DevResponse r =
        DevResponse::Json(429, json{{"error", "throttled"}, {"retry_after", seconds}}.dump());
    r.headers.emplace_back("Retry-After", std::to_string(seconds));
    return r;
  }
  if (mode == "error") return DevResponse::Json(500, R"({"error":"remote configuration failed"})");
  if (mode == "invalid") return DevResponse::Json(400, R"({"error":"invalid request"})");
  json entries = json::object();
  json values = config.value("values", json{{"group_a", "a"}});
  if (values.is_object())
    for (const auto& [key, value] : values.items())
      entries[key] = value.is_string() ? value.get<std::string>() : value.dump();
  return DevResponse::Json(200, json{{"entries", entries}}.dump());
}

RouteRegistrar fetch({"GET", "/remote-config", false, &Fetch});

}  // namespace
}  // namespace devserver
