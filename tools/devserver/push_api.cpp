// Push messaging: devices register their token (POST /push/register), change topics
// (POST /push/topics {"token", "topic", "action": "subscribe" | "unsubscribe"}) and collect
// their messages (GET /push/messages?token=T&after=ID). GET /push/topics?token=T lists a token's
// topics and every topic request it made. Loopback peers send messages with
// POST /admin/push/send {"topic": T | "token": T, "data": {...}}.
#include <cctype>
#include <nlohmann/json.hpp>
#include <vector>

#include "cloud_db.h"
#include "database.h"
#include "route_table.h"

namespace devserver {
namespace {

using nlohmann::json;

// Topic names as push services take them: 1 to 900 of [A-Za-z0-9-_.~%].
bool ValidTopic(const std::string& topic) {
  if (topic.empty() || topic.size() > 900) return false;
  // The unsigned char matters: std::isalnum is undefined for negative values, which bytes above
  // 127 can be as plain char.
  for (unsigned char c : topic)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.' && c != '~' && c != '%') return false;
  return true;
}

bool ValidToken(const std::string& token) {
  return !token.empty() && token.size() <= 256;
}

// Malformed JSON and JSON that is not an object both become an empty object, so handlers see
// missing fields and answer 400 without handling parse errors themselves.
json Body(const DevRequest& req) {
  auto body = json::parse(req.body, nullptr, false);
  return body.is_object() ? body : json::object();
}

// A missing member and one of another type both read as "". The contains() test has to come first,
// since operator[] on a const object requires the key to exist.
std::string Str(const json& o, const char* key) {
  return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : "";
}

DevResponse Register(const DevRequest& req, DevContext& ctx) {
  std::string token = Str(Body(req), "token");
  if (!ValidToken(token)) return DevResponse::Json(400, R"({"error":"token missing"})");
  // Runs before a statement is prepared, because SQLite cannot prepare one against a table that
  // does not exist.
  EnsureCloudTables(ctx.db.handle());
  // Registering the same token again only renews its time, so a device may repeat the call.
  Statement s(ctx.db.handle(),
              "INSERT INTO push_tokens(token, registered_ms) VALUES(?1, ?2) "
              "ON CONFLICT(token) DO UPDATE SET registered_ms = excluded.registered_ms");
  s.Bind(1, token).Bind(2, NowMs()).Step();
  return DevResponse::Json(200, R"({"registered":true})");
}

// GET and POST share this handler. GET returns the current topics and the request history; POST
// records a request and then carries it out.
DevResponse Topics(const DevRequest& req, DevContext& ctx) {
  sqlite3* db = ctx.db.handle();
  EnsureCloudTables(db);
  if (req.method == "GET") {
    auto it = req.query.find("token");
    if (it == req.query.end()) return DevResponse::Json(400, R"({"error":"token missing"})");
    json topics = json::array(), requests = json::array();
    Statement t(db, "SELECT topic FROM push_topics WHERE token = ?1 ORDER BY topic");
    t.Bind(1, it->second);
    while (t.Step()) topics.push_back(t.Text(0));
    // The history is in order of arrival and keeps repeats: subscribing twice and then
    // unsubscribing leaves no topic but three requests.
    Statement r(db, "SELECT topic, action FROM push_topic_requests WHERE token = ?1 ORDER BY seq");
    r.Bind(1, it->second);
    while (r.Step()) requests.push_back({{"topic", r.Text(0)}, {"action", r.Text(1)}});
    return DevResponse::Json(200, json{{"topics", topics}, {"requests", requests}}.dump());
  }
  json body = Body(req);
  std::string token = Str(body, "token"), topic = Str(body, "topic"), action = Str(body, "action");
  if (!ValidToken(token) || !ValidTopic(topic) ||
      (action != "subscribe" && action != "unsubscribe"))
    return DevResponse::Json(400, R"({"error":"expected token, topic and action"})");
  // Logged before the change and whatever its effect, so a repeated subscribe shows up here even
  // though the topic list stays the same.
  Statement log(db, "INSERT INTO push_topic_requests(token, topic, action) VALUES(?1, ?2, ?3)");
  log.Bind(1, token).Bind(2, topic).Bind(3, action).Step();
  // Both statements take the token as ?1 and the topic as ?2, so one line of binds serves either.
  Statement change(db, action == "subscribe"
                           ? "INSERT OR IGNORE INTO push_topics(token, topic) VALUES(?1, ?2)"
                           : "DELETE FROM push_topics WHERE token = ?1 AND topic = ?2");
  change.Bind(1, token).Bind(2, topic).Step();
  return DevResponse::Json(200, json{{"topic", topic}, {"action", action}}.dump());
}

// Reading deletes nothing. The client passes the last id it has seen: with ids 3, 5 and 8 stored,
// after=5 returns only 8. A token without messages gets an empty list, not an error.
DevResponse Messages(const DevRequest& req, DevContext& ctx) {
  auto token = req.query.find("token");
  if (token == req.query.end()) return DevResponse::Json(400, R"({"error":"token missing"})");
  std::int64_t after = 0;
  if (auto a = req.query.find("after"); a != req.query.end()) {
    // std::stoll throws for text that does not start with a number and for values beyond 64 bits;
    // both become a 400.
    try {
      after = std::stoll(a->second);
    } catch (const std::exception&) {
      return DevResponse::Json(400, R"({"error":"after must be a number"})");
    }
  }
  EnsureCloudTables(ctx.db.handle());
  Statement q(
      ctx.db.handle(),
      "SELECT id, sender, data FROM push_messages WHERE token = ?1 AND id > ?2 ORDER BY id");
  q.Bind(1, token->second).Bind(2, after);
  json messages = json::array();
  // `data` is stored as text and parsed again here, so it appears in the answer as nested JSON
  // rather than as a quoted string.
  while (q.Step())
    messages.push_back(
        {{"id", q.Int(0)}, {"from", q.Text(1)}, {"data", json::parse(q.Text(2), nullptr, false)}});
  return DevResponse::Json(200, json{{"messages", messages}}.dump());
}

DevResponse Send(const DevRequest& req, DevContext& ctx) {
  // The handler makes this check itself, before it reads the body or touches the database.
  if (!req.fromLoopback) return DevResponse::Json(403, R"({"error":"admin is loopback only"})");
  json body = Body(req);
  std::string topic = Str(body, "topic"), token = Str(body, "token");
  json data = body.contains("data") ? body["data"] : json::object();
  // Equal emptiness means both or neither were given; either way the receiver would be unclear.
  if (topic.empty() == token.empty())
    return DevResponse::Json(400, R"({"error":"give exactly one of topic and token"})");
  sqlite3* db = ctx.db.handle();
  EnsureCloudTables(db);
  // A topic is resolved to its subscribers at the moment of sending, with one stored message per
  // token. A device that subscribes later does not get it, and one that unsubscribes keeps what it
  // was sent.
  std::vector<std::string> targets;
  if (!topic.empty()) {
    Statement t(db, "SELECT token FROM push_topics WHERE topic = ?1");
    t.Bind(1, topic);
    while (t.Step()) targets.push_back(t.Text(0));
  } else {
    // A direct token is not looked up among the registered ones; the message waits under it
    // regardless.
    targets.push_back(token);
  }
  std::string sender = topic.empty() ? "tobble-devserver" : "/topics/" + topic;
  for (const auto& target : targets) {
    Statement s(db, "INSERT INTO push_messages(token, sender, data) VALUES(?1, ?2, ?3)");
    s.Bind(1, target).Bind(2, sender).Bind(3, data.dump()).Step();
  }
  // A topic without subscribers is still a success, with "delivered" 0.
  return DevResponse::Json(200, json{{"delivered", targets.size()}}.dump());
}

RouteRegistrar register_token({"POST", "/push/register", false, &Register});
// One entry per method for the same path; Topics tells them apart by req.method.
RouteRegistrar topics_get({"GET", "/push/topics", false, &Topics});
RouteRegistrar topics_post({"POST", "/push/topics", false, &Topics});
RouteRegistrar messages({"GET", "/push/messages", false, &Messages});
RouteRegistrar send({"POST", "/admin/push/send", false, &Send});

}  // namespace
}  // namespace devserver
