/*
 * Averages timeScale / deltaTime over a window: at time scale 2, a scaled frame of 0.04 s counts
 * as 50 frames per second.
 */
#include "shell/diagnostics/internal/fps_counter.h"

#include "engine/engine.h"

namespace tobble {

void FPSCounter::CountUpdate() {
  const Time& t = Engine::Current().time();
  CountUpdate(static_cast<float>(t.deltaTime), static_cast<float>(t.timeScale));
}

void FPSCounter::CountUpdate(float deltaTime, float timeScale) {
  // The negated test also turns away NaN.
  if (!(deltaTime > 0)) return;
  mRest -= deltaTime;
  mAccum += timeScale / deltaTime;
  ++mFrame;
  if (mRest <= 0) {
    mFPS = mAccum / static_cast<float>(mFrame);
    mRest = mInterval;
    mAccum = 0;
    mFrame = 0;
  }
}

}  // namespace tobble
