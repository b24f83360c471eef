// What the cloud client costs the main thread per analytics event, and how fast queued events
// reach the real development server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "services/cloud/cloud_services.h"
#include "support/devserver_fixture.h"

namespace {

using tobble::cloud::CloudServices;
using tobble::cloud::Options;

Options BenchOptions(const std::string& url, const std::filesystem::path& dir) {
  Options o;
  o.baseUrl = url;
  o.storeDir = dir;
  o.batchSeconds = 0.2;
  o.batchSize = 100;
  o.retrySeconds = 0.1;
  return o;
}

// The caller's side of LogEvent: building the event and handing it to the worker.
void BM_LogEventOnTheCallersThread(benchmark::State& state) {
  tobble::testing::DevServerProcess server;
  tobble::testing::TempDir dir;
  CloudServices services(BenchOptions(server.url(), dir.path()));
  services.SetAnalyticsCollectionEnabled(true);
  int i = 0;
  for (auto _ : state) {
    services.LogEvent("stage_clear",
                      {{"課金区分", "free"}, {"通算ログイン回数", ++i}, {"ページID", "title"}});
  }
  services.FlushEvents(60);  // after the timed loop: the upload is measured below
}
BENCHMARK(BM_LogEventOnTheCallersThread)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// From logging N events to the server holding all of them: disk queue, batches of 100, upload.
void BM_EventsToTheServer(benchmark::State& state) {
  tobble::testing::DevServerProcess server;
  for (auto _ : state) {
    tobble::testing::TempDir dir;
    CloudServices services(BenchOptions(server.url(), dir.path()));
    services.SetAnalyticsCollectionEnabled(true);
    for (int i = 0; i < state.range(0); ++i) services.LogEvent("pop", {{"value", i}});
    if (!services.FlushEvents(60)) state.SkipWithError("events did not reach the server");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EventsToTheServer)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
