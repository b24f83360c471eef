#include "engine/frame_loop.h"

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace tobble::testing {
namespace {

// An idle source: GLib runs it only when nothing of the default priority is due.
gboolean RecordFrameCount(gpointer count) {
  *static_cast<long long*>(count) = Engine::Current().time().frameCount;
  return G_SOURCE_REMOVE;
}

class FrameLoopTest : public ::testing::Test {
 protected:
  Engine engine{ComponentRegistry{}};
  FrameLoop loop{engine};
};

// A start does not wait a frame's interval for its first frame; that frame counts as one
// frame's time.
TEST_F(FrameLoopTest, TheFirstFrameRunsAsTheLoopStarts) {
  long long frames_when_idle = -1;
  g_idle_add(&RecordFrameCount, &frames_when_idle);
  double first_dt = 0;
  loop.SetAfterFrame([&] {
    if (engine.time().frameCount == 1) first_dt = engine.time().deltaTime;
    if (engine.time().frameCount == 3) engine.RequestQuit();
  });
  loop.Run();
  EXPECT_EQ(frames_when_idle, 1);
  EXPECT_NEAR(first_dt, 1.0 / engine.time().targetFrameRate, 0.01);
  EXPECT_EQ(engine.time().frameCount, 3);
}

TEST_F(FrameLoopTest, AQuitInTheFirstFrameLeavesNoFrameToCome) {
  loop.SetAfterFrame([&] { engine.RequestQuit(); });
  loop.Run();
  ASSERT_EQ(engine.time().frameCount, 1);
  // Three frames' intervals of the context running: a timer left behind would tick.
  const gint64 until = g_get_monotonic_time() + 3 * G_USEC_PER_SEC / engine.time().targetFrameRate;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(engine.time().frameCount, 1);
}

}  // namespace
}  // namespace tobble::testing
