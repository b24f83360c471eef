// The stored-id cipher per call, and one request to the development server through the HTTP
// facility (version check and returning-user login), each pumped to completion.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <random>

#include "platform/app_settings.h"
#include "platform/http/http_client.h"
#include "shell/api/util.h"
#include "support/devserver_fixture.h"

namespace tobble {
namespace {

std::string RandomText(size_t n) {
  static std::mt19937 rng(std::random_device{}());
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + rng() % 26);
  return s;
}

AppSettings BenchSettings() {
  return AppSettings(nlohmann::json{{"cryptKey", RandomText(32)}, {"cryptIV", RandomText(16)}});
}

void BM_Encrypt(benchmark::State& state) {
  ScopedAppSettings settings(BenchSettings());
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (auto _ : state) benchmark::DoNotOptimize(Util::Encrypt(id));
}
BENCHMARK(BM_Encrypt);

void BM_Decrypt(benchmark::State& state) {
  ScopedAppSettings settings(BenchSettings());
  const std::string stored = Util::Encrypt("0f8fad5b-d9cb-469f-a165-70867728950e");
  for (auto _ : state) benchmark::DoNotOptimize(Util::Decrypt(stored));
}
BENCHMARK(BM_Decrypt);

void Fetch(benchmark::State& state, const std::string& url) {
  for (auto _ : state) {
    auto op = HttpClient::Get(url, {{"x-kids-tobble-locale", "ja-jp"}});
    // Block in the main context until the answer is in (no polling sleep in the figure).
    while (!op.Done()) g_main_context_iteration(nullptr, TRUE);
    if (op.Value().status != 200) {
      state.SkipWithError("request failed");
      return;
    }
  }
}

void BM_VersionCheckRequest(benchmark::State& state) {
  testing::DevServerProcess server;
  Fetch(state, server.url() + "/v2/api/appversion/android");
}
BENCHMARK(BM_VersionCheckRequest)->Unit(benchmark::kMicrosecond);

void BM_ReturningLoginRequest(benchmark::State& state) {
  testing::DevServerProcess server;
  std::string uuid = nlohmann::json::parse(server.Get("/v2/api/login").text())["uuid"];
  Fetch(state, server.url() + "/v2/api/login?UUID=" + uuid);
}
BENCHMARK(BM_ReturningLoginRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tobble

BENCHMARK_MAIN();
