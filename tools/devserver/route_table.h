#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace devserver {

class DevState;
class Database;
struct Fault;

struct DevRequest {
  std::string method;
  std::string path;  // decoded path, always starting with "/"
  std::map<std::string, std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool fromLoopback = false;

  std::string Header(const std::string& name) const;  // case-insensitive, "" when absent
};

struct DevResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Send the status line and headers, then close the connection before the body is complete:
  // the client sees a connection-level failure after reading the status.
  bool cut = false;
  // Never answer: the request is read and left waiting (see slow_answers.h).
  bool hang = false;
  // Send the status line and headers, then the body one byte at a time, slowly, without end.
  bool trickle = false;
  // The body in pieces of `paceBytes` every `paceMs`, and cut after `cutAfter` bytes (see Fault).
  int paceMs = 0;
  int paceBytes = 4096;
  long long cutAfter = -1;

  static DevResponse Json(int status, const std::string& json_text);
  static DevResponse Text(int status, const std::string& text);
  // The answer a fault forces: its status, its body ("{}" when none) and its way of failing.
  static DevResponse Forced(const Fault& fault);
};

// What a handler may use: the switches, the database and the content folder.
struct DevContext {
  DevState& state;
  Database& db;
  const std::string& contentDir;
};

using RouteHandler = std::function<DevResponse(const DevRequest&, DevContext&)>;

struct Route {
  std::string method;  // "GET", "POST", ... or "*" for any
  std::string path;    // exact path, or a prefix when `prefix` is set
  bool prefix = false;
  RouteHandler handler;
};

// The server's routes. A new file adds endpoints with a file-scope RouteRegistrar; the request
// path is matched exactly first, then by the longest prefix; everything else is content.
class RouteTable {
 public:
  static RouteTable& Global();
  void Add(Route route);
  // The route for the request, nullptr when none matches its path. `path_known` tells whether a
  // route exists for the path with another method (the caller answers 405 then).
  const Route* Match(const std::string& method, const std::string& path, bool* path_known) const;

 private:
  std::vector<Route> routes_;
};

struct RouteRegistrar {
  explicit RouteRegistrar(Route route) { RouteTable::Global().Add(std::move(route)); }
};

}  // namespace devserver
