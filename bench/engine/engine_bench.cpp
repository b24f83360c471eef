// The cost of one frame of the engine with a scene of the size the shell runs: 100 objects
// of 3 components each, all updating, and 100 routines that resume every frame.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/engine.h"

namespace tobble {
namespace {

// Three kinds of per-frame work, each touching a little state as real components do.
class Mover : public ComponentOf<Mover> {
 public:
  static constexpr const char* kTypeName = "Mover";
  double position = 0;
  void Update() override { position += engine().time().deltaTime * 2; }
};

class Countdown : public ComponentOf<Countdown> {
 public:
  static constexpr const char* kTypeName = "Countdown";
  double left = 1;
  void Update() override {
    left -= engine().time().deltaTime;
    if (left <= 0) left += 1;
  }
};

class Pulse : public ComponentOf<Pulse> {
 public:
  static constexpr const char* kTypeName = "Pulse";
  long long frames = 0;
  void Update() override { ++frames; }
};

Routine EveryFrame(long long& steps) {
  for (;;) {
    ++steps;
    co_await NextFrame{};
  }
}

void BM_FrameTick(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  const int routines = static_cast<int>(state.range(1));
  ComponentRegistry registry;
  registry.Register<Mover>();
  registry.Register<Countdown>();
  registry.Register<Pulse>();
  Engine engine(std::move(registry));

  nlohmann::json scene = {{"name", "bench"}, {"objects", nlohmann::json::array()}};
  for (int i = 0; i < objects; ++i)
    scene["objects"].push_back(
        {{"name", "Object" + std::to_string(i)},
         {"components", {{{"type", "Mover"}}, {{"type", "Countdown"}}, {{"type", "Pulse"}}}}});
  engine.LoadSceneJson(scene, "bench scene");

  long long steps = 0;
  for (int i = 0; i < routines; ++i) {
    auto* owner = engine.Find("Object" + std::to_string(i % objects))->GetComponent<Pulse>();
    owner->StartRoutine(EveryFrame(steps));
  }
  engine.Tick(1.0 / 30);  // every Start runs in the first frame

  for (auto _ : state) {
    engine.Tick(1.0 / 30);
  }
  benchmark::DoNotOptimize(steps);
  if (engine.RunningRoutineCount() != static_cast<size_t>(routines))
    state.SkipWithError("routines stopped running");
  state.SetItemsProcessed(state.iterations());
  state.counters["components"] = objects * 3;
  state.counters["routines"] = routines;
}

BENCHMARK(BM_FrameTick)->Args({100, 100})->Args({10, 10})->Args({1000, 1000});

}  // namespace
}  // namespace tobble
