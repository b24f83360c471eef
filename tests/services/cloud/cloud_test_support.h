#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/http/http_client.h"
#include "services/cloud/cloud_services.h"
#include "support/devserver_fixture.h"
#include "support/pump.h"
#include "support/test_support.h"

namespace tobble::testing {

// Client options for a test: the given server, the given folder, short batching and retries.
inline cloud::Options TestOptions(const std::string& url, const std::filesystem::path& dir) {
  cloud::Options o;
  o.baseUrl = url;
  o.storeDir = dir;
  o.batchSeconds = 0.05;
  o.retrySeconds = 0.1;
  o.requestTimeoutSeconds = 5;
  return o;
}

// Polls `done` (which may talk to the server) until it holds or 10 seconds pass.
inline bool Eventually(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Keeps the client's worker busy until released, so that work queued meanwhile runs in the
// order it was queued, after it. The worker's job holds its own references to both states: the
// gate may be gone by the time the job finishes.
class WorkerGate {
 public:
  explicit WorkerGate(cloud::CloudServices& services) {
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> has_entered = entered->get_future();
    services.CheckAndFixDependencies(
        [entered, open = open_.get_future().share()](cloud::DependencyStatus) {
          entered->set_value();
          open.wait();
        });
    has_entered.wait();
  }
  ~WorkerGate() { Open(); }
  void Open() {
    if (!opened_) open_.set_value();
    opened_ = true;
  }

 private:
  std::promise<void> open_;
  bool opened_ = false;
};

inline nlohmann::json GetJson(DevServerProcess& server, const std::string& path) {
  HttpResponse r = server.Get(path);
  EXPECT_TRUE(r.ok()) << path << ": " << r.status << " " << r.error;
  auto j = nlohmann::json::parse(r.text(), nullptr, false);
  return j.is_discarded() ? nlohmann::json::object() : j;
}

inline HttpResponse PostJson(DevServerProcess& server, const std::string& path,
                             const nlohmann::json& body) {
  auto op = HttpClient::Post(server.url() + path, body.dump(), "application/json");
  PumpUntil([&] { return op.Done(); }, 10);
  return op.Done() ? op.Value() : HttpResponse{};
}

inline nlohmann::json ServerEvents(DevServerProcess& server) {
  return GetJson(server, "/analytics/events")["events"];
}

inline int CountOf(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

}  // namespace tobble::testing
