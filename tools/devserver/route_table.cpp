/*
 * Builds the responses that handlers return and picks the route for a request. Routes are added to
 * one shared table, which Match scans for the most specific entry. Neither takes a lock and Match
 * returns a pointer into the table's vector, so Add must not run once requests are being matched.
 */
#include "route_table.h"

#include "dev_state.h"

#include <strings.h>

namespace devserver {

std::string DevRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return {};
}

DevResponse DevResponse::Json(int status, const std::string& json_text) {
  DevResponse r;
  r.status = status;
  r.body = json_text;
  return r;
}

DevResponse DevResponse::Forced(const Fault& fault) {
  DevResponse r = Json(fault.status, fault.body.value_or("{}"));
  r.cut = fault.cut;
  r.hang = fault.hang;
  r.trickle = fault.trickle;
  return r;
}

DevResponse DevResponse::Text(int status, const std::string& text) {
  DevResponse r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = text;
  return r;
}

RouteTable& RouteTable::Global() {
  // Built on first use, so registrars in any file can add routes during static initialization
  // whatever order the files are initialized in.
  static RouteTable table;
  return table;
}

void RouteTable::Add(Route route) {
  routes_.push_back(std::move(route));
}

const Route* RouteTable::Match(const std::string& method, const std::string& path,
                               bool* path_known) const {
  const Route* best = nullptr;
  size_t best_len = 0;
  bool known = false;
  for (const auto& r : routes_) {
    bool hit = r.prefix ? path.rfind(r.path, 0) == 0 : path == r.path;
    if (!hit) continue;
    // Set before the method test, so a path reached with the wrong method still counts as known.
    known = true;
    if (r.method != "*" && r.method != method && !(method == "HEAD" && r.method == "GET")) continue;
    // An exact route beats every prefix; a longer prefix beats a shorter one.
    size_t weight = r.prefix ? r.path.size() : std::string::npos;
    // The strict comparison lets the route added first win a tie.
    if (!best || weight > best_len) {
      best = &r;
      best_len = weight;
    }
  }
  if (path_known) *path_known = known;
  return best;
}

}  // namespace devserver
