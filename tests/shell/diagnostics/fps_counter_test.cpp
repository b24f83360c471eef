#include "shell/diagnostics/internal/fps_counter.h"

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace tobble::testing {
namespace {

// Owns a counter and feeds it once per frame, as a scene component would.
class FrameRateProbe : public ComponentOf<FrameRateProbe> {
 public:
  static constexpr const char* kTypeName = "FrameRateProbe";
  FPSCounter counter;
  void Update() override { counter.CountUpdate(); }
};

class FPSCounterTest : public ::testing::Test {
 protected:
  FPSCounterTest() {
    ComponentRegistry registry;
    registry.Register<FrameRateProbe>();
    engine = std::make_unique<Engine>(std::move(registry));
    engine->LoadSceneJson(
        nlohmann::json::parse(
            R"({"objects":[{"name":"HUD","components":[{"type":"FrameRateProbe"}]}]})"),
        "scene");
    probe = engine->Find("HUD")->GetComponent<FrameRateProbe>();
  }
  float fps() const { return probe->counter.GetFPS(); }
  std::unique_ptr<Engine> engine;
  FrameRateProbe* probe = nullptr;
};

TEST_F(FPSCounterTest, SteadyThirtyFramesPerSecondReadsThirtyFromTheFirstFrame) {
  EXPECT_EQ(fps(), 0.0f) << "nothing published before the first frame";
  for (int frame = 1; frame <= 90; ++frame) {
    engine->Tick(1.0 / 30);
    ASSERT_NEAR(fps(), 30.0f, 1e-3f) << "frame " << frame;
  }
}

TEST_F(FPSCounterTest, ReportsRealTimeRateWhateverTheTimeScale) {
  engine->time().timeScale = 2;
  for (int frame = 1; frame <= 40; ++frame) {
    engine->Tick(1.0 / 30);
    ASSERT_NEAR(fps(), 30.0f, 1e-3f) << "frame " << frame;
  }
}

TEST_F(FPSCounterTest, PublishesTheMeanRateOnceAHalfSecondWindowIsFull) {
  engine->Tick(1.0 / 60);
  EXPECT_FLOAT_EQ(fps(), 60) << "the first frame publishes its own rate";
  // 0.25 s + 0.125 s + 0.125 s fill the next window: rates 4, 8 and 8.
  engine->Tick(0.25);
  EXPECT_FLOAT_EQ(fps(), 60);
  engine->Tick(0.125);
  EXPECT_FLOAT_EQ(fps(), 60);
  engine->Tick(0.125);
  EXPECT_NEAR(fps(), 20.0f / 3, 1e-4f) << "the mean of the per-frame rates, not frames per second";
}

TEST_F(FPSCounterTest, PausedFramesKeepTheLastFigure) {
  for (int i = 0; i < 3; ++i) engine->Tick(1.0 / 30);
  engine->time().timeScale = 0;
  for (int i = 0; i < 30; ++i) {
    engine->Tick(1.0 / 30);
    ASSERT_NEAR(fps(), 30.0f, 1e-3f);
  }
  // The paused frames were left out: the window holding the two 30 fps frames goes on and
  // closes with a 2 fps frame.
  engine->time().timeScale = 1;
  engine->Tick(0.5);
  EXPECT_NEAR(fps(), 62.0f / 3, 1e-3f);
  engine->Tick(0.5);
  EXPECT_NEAR(fps(), 2.0f, 1e-4f);
}

}  // namespace
}  // namespace tobble::testing
