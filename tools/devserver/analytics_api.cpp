// Analytics ingest: POST /analytics/events stores a batch of events in the database (an event
// already stored, by its id, is not stored twice); GET /analytics/events[?name=N] lists them in
// the order they arrived. The switch {"analytics": {"available": false}} makes ingest answer 503,
// as an unreachable collector would.
#include <nlohmann/json.hpp>

#include "cloud_db.h"
#include "database.h"
#include "dev_state.h"
#include "route_table.h"

namespace devserver {
namespace {

using nlohmann::json;

// Ingest alone asks this. Ingest stops only on a real boolean false: a missing switch, an
// "analytics" value that is not an object, or an "available" that is not a boolean, such as "no"
// or 0, counts as available.
bool Available(const DevState& state) {
  auto it = state.extra.find("analytics");
  if (it == state.extra.end() || !it->is_object()) return true;
  auto a = it->find("available");
  return a == it->end() || !a->is_boolean() || a->get<bool>();
}

// An event: {"id": text, "name": text, "params": [{"name": text, "value": text|integer}],
// "timestamp_ms": integer}.
bool ValidEvent(const json& e) {
  if (!e.is_object() || !e.contains("id") || !e["id"].is_string() || !e.contains("name") ||
      !e["name"].is_string() || e["name"].get<std::string>().empty() || !e.contains("params") ||
      !e["params"].is_array())
    return false;
  // An empty params array passes, since the loop then has nothing to refuse.
  for (const auto& p : e["params"]) {
    if (!p.is_object() || !p.contains("name") || !p["name"].is_string() || !p.contains("value"))
      return false;
    // Integers and text only: 3 and "3" pass, while 1.5, true and null make the event malformed.
    if (!p["value"].is_string() && !p["value"].is_number_integer()) return false;
  }
  return true;
}

// Checks the switch, then the body's shape, then each event, and only then touches the database.
// One malformed event therefore refuses the whole batch with nothing stored, and a client can send
// the same batch again without harm because repeated ids are ignored.
DevResponse Ingest(const DevRequest& req, DevContext& ctx) {
  if (!Available(ctx.state)) return DevResponse::Json(503, R"({"error":"collector unavailable"})");
  auto body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("events") ||
      !body["events"].is_array())
    return DevResponse::Json(400, R"({"error":"expected {\"events\": [...]}"})");
  for (const auto& e : body["events"])
    if (!ValidEvent(e)) return DevResponse::Json(400, R"({"error":"malformed event"})");
  std::string instance = body.value("app_instance_id", "");

  sqlite3* db = ctx.db.handle();
  EnsureCloudTables(db);
  Statement last(db, "SELECT COALESCE(MAX(batch), 0) FROM analytics_events");
  last.Step();
  // One number for all events of this request. COALESCE turns the NULL of an empty table into 0,
  // so the first batch is 1. A request that stores nothing uses up no number: with 3 as the
  // highest, a batch of pure duplicates takes 4 and the next request takes 4 again.
  std::int64_t batch = last.Int(0) + 1;
  int accepted = 0, duplicates = 0;
  // One transaction around the inserts, so a failure halfway leaves none of the batch behind.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  try {
    for (const auto& e : body["events"]) {
      // OR IGNORE leans on the UNIQUE id column: a known id adds no row instead of failing the
      // statement. The first stored version of an event stays as it was.
      Statement insert(db,
                       "INSERT OR IGNORE INTO analytics_events(id, batch, app_instance_id, name, "
                       "params, timestamp_ms, received_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      // A missing or non-integer timestamp does not make the event malformed; it is stored as 0,
      // because the column is NOT NULL.
      std::int64_t ts = e.contains("timestamp_ms") && e["timestamp_ms"].is_number_integer()
                            ? e["timestamp_ms"].get<std::int64_t>()
                            : 0;
      insert.Bind(1, e["id"].get<std::string>())
          .Bind(2, batch)
          .Bind(3, instance)
          .Bind(4, e["name"].get<std::string>())
          .Bind(5, e["params"].dump())
          .Bind(6, ts)
          .Bind(7, NowMs());
      insert.Step();
      // An ignored insert changes 0 rows. An id sent twice in one new batch counts as 1 accepted
      // and 1 duplicate.
      if (insert.Changes() > 0)
        ++accepted;
      else
        ++duplicates;
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return DevResponse::Json(200, json{{"accepted", accepted}, {"duplicates", duplicates}}.dump());
}

DevResponse List(const DevRequest& req, DevContext& ctx) {
  sqlite3* db = ctx.db.handle();
  EnsureCloudTables(db);
  auto name = req.query.find("name");
  // Only the choice between two fixed texts depends on the request; the name itself is bound.
  // Ordering by seq, which grows with each stored row, gives the order of arrival whatever the
  // events' own timestamps say.
  Statement q(db, name == req.query.end()
                      ? "SELECT id, name, params, batch, app_instance_id, timestamp_ms "
                        "FROM analytics_events ORDER BY seq"
                      : "SELECT id, name, params, batch, app_instance_id, timestamp_ms "
                        "FROM analytics_events WHERE name = ?1 ORDER BY seq");
  // Only the second text has a ?1 to bind.
  if (name != req.query.end()) q.Bind(1, name->second);
  json events = json::array();
  while (q.Step()) {
    // The params were stored as dumped JSON text; parsing them again returns an array to the
    // client rather than a quoted string.
    events.push_back({{"id", q.Text(0)},
                      {"name", q.Text(1)},
                      {"params", json::parse(q.Text(2), nullptr, false)},
                      {"batch", q.Int(3)},
                      {"app_instance_id", q.Text(4)},
                      {"timestamp_ms", q.Int(5)}});
  }
  return DevResponse::Json(200, json{{"events", events}}.dump());
}

RouteRegistrar ingest({"POST", "/analytics/events", false, &Ingest});
RouteRegistrar list({"GET", "/analytics/events", false, &List});

}  // namespace
}  // namespace devserver
