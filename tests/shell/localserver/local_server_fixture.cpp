/*
 * Builds what the local server tests share: a registry with the foundation, dialog and server
 * components, a scene joining the listener to the request handler, a client on its own thread, and
 * temporary content folders. LocalServerScene also writes to the current session, so that session
 * must be in place before the call and stay current while the scene runs.
 */
#include "local_server_fixture.h"

#include "shell/dialogs/register.h"
#include "shell/foundation/register.h"
#include "shell/foundation/session.h"
#include "shell/localserver/register.h"

namespace tobble::testing {

ComponentRegistry LocalServerRegistry() {
  ComponentRegistry registry;
  RegisterFoundationComponents(registry);
  RegisterDialogComponents(registry);
  RegisterLocalServerComponents(registry);
  return registry;
}

nlohmann::json LocalServerScene(const std::string& app_url, int port,
                                const nlohmann::json& server_settings) {
  nlohmann::json server = {
      {"type", "HTTPServer"},
      {"port", port},
      {"path", "/"},
      {"OnRequest", {{{"object", "RequestHandler"}, {"method", "RequestHandler.OnRequest"}}}}};
  for (auto& [key, value] : server_settings.items()) server[key] = value;
  nlohmann::json rows = nlohmann::json::array();
  // An empty url leaves the table without a row for the develop target.
  if (!app_url.empty()) rows.push_back({{"Key", "develop"}, {"Value", app_url}});
  Session::Current().SetTarget(ReleaseTarget::develop);
  Session::Current().tables().AppURL = EnvironmentFromJson(rows);
  return {{"name", "localserver"},
          {"objects",
           {{{"name", "HTTPServer"}, {"components", {server}}},
            {{"name", "RequestHandler"}, {"components", {{{"type", "RequestHandler"}}}}}}}};
}

ClientRun::ClientRun(int port, std::string request, bool keep_body)
    : future_(std::async(std::launch::async, [port, request = std::move(request), keep_body] {
        return Exchange(port, request, keep_body);
      })) {}

bool ClientRun::Done() const {
  return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

Reply ClientRun::Wait(Engine& engine, double timeout_s) {
  EXPECT_TRUE(TickUntil(
      engine, [this] { return Done(); }, timeout_s))
      << "the client got no answer";
  // A time-out above only records a failure; get() then still blocks until Exchange returns, and
  // it rethrows what Exchange threw. It empties the future, so Wait works once per client.
  return future_.get();
}

ScopedContentDirs::ScopedContentDirs() {
  std::filesystem::create_directories(cache());
  std::filesystem::create_directories(packaged());
  // Made current only after both folders exist, which is why paths_ is an optional filled here.
  paths_.emplace(AppPaths{packaged(), cache(), dir_ / "data"});
}

}  // namespace tobble::testing
