#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "http_probe.h"
#include "platform/app_settings.h"
#include "shell/foundation/session.h"
#include "shell/localserver/http_server.h"
#include "shell/localserver/internal/request_handler.h"
#include "support/pump.h"
#include "support/test_support.h"

namespace tobble::testing {

ComponentRegistry LocalServerRegistry();

// The start scene's local-server part: the listener on `port` and the request handler; the
// session's develop AppURL is set to `app_url`.
nlohmann::json LocalServerScene(const std::string& app_url, int port = 0,
                                const nlohmann::json& server_settings = nlohmann::json::object());

// Runs a client on its own thread while the main context and the engine are pumped.
class ClientRun {
 public:
  ClientRun(int port, std::string request, bool keep_body = true);
  bool Done() const;
  Reply Wait(Engine& engine, double timeout_s = 30);

 private:
  std::future<Reply> future_;
};

// Content root, packaged folder and data folder in a temporary directory, made current, and a
// session of their own.
class ScopedContentDirs {
 public:
  ScopedContentDirs();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path cache() const { return dir_ / "cache"; }
  std::filesystem::path packaged() const { return dir_ / "packaged"; }

 private:
  TempDir dir_;
  std::optional<ScopedAppPaths> paths_;
  SessionScope session_;
};

}  // namespace tobble::testing
