#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/http/http_response.h"
#include "support/test_support.h"

namespace tobble::testing {

// The real development server in a child process on a free loopback port. Its users live in an
// SQLite file of a temp folder unless a file is given, so a second process on the same file sees
// the users of the first. Link `tobble_devserver_fixture`.
class DevServerProcess {
 public:
  struct Options {
    std::filesystem::path db;        // default: users.db in a temp folder of this object
    std::filesystem::path content;   // --content, when set
    std::filesystem::path settings;  // --settings, when set
    std::vector<std::string> extraArgs;
  };

  DevServerProcess();
  // Starts the server and waits for its "listening on" line; throws std::runtime_error with the
  // server's log when it does not come up.
  explicit DevServerProcess(Options options);
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (no trailing slash): an ApiURL row.
  const std::string& url() const { return url_; }
  const std::filesystem::path& db() const { return db_; }
  // Sends `signal` (SIGTERM by default), then waits; the exit status (-1 when it died of the
  // signal). Idempotent.
  int Stop(int signal = 15);
  // Descriptors the server process holds open now (-1 once it has stopped).
  int OpenDescriptors() const;
  // What the server wrote to stderr so far (one line per request).
  std::string Log() const;

  // Blocking helpers that pump the thread-default main context.
  HttpResponse Get(const std::string& path_and_query, const HttpHeaders& headers = {});
  // POST /admin/state: changes switches while it runs; returns the new state.
  nlohmann::json SetState(const nlohmann::json& patch);
  nlohmann::json State();
  // GET /admin/requests: the latest non-admin requests, oldest first, each
  // {"method", "target", "headers": [[name, value], ...]}.
  nlohmann::json Requests();

  // The path of the built server program.
  static std::filesystem::path Program();

 private:
  TempDir dir_;
  std::filesystem::path db_;
  std::filesystem::path log_;
  struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
  };
  std::unique_ptr<GSubprocess, Unref> process_;
  int port_ = 0;
  std::string url_;
  int exit_status_ = 0;
};

// A loopback port that nothing listens on (bound to learn a free number, then closed).
int UnusedLoopbackPort();

}  // namespace tobble::testing
