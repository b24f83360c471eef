#pragma once

#include <cstdint>

namespace tobble {

// Measures the frame rate over windows of at least mInterval seconds of scaled time: the
// published figure is the mean of the per-frame real-time rates of the last full window. The
// first call already publishes (the window starts empty), later figures follow every window.
class FPSCounter {
 public:
  // Once per frame, with the engine's current frame time and time scale.
  void CountUpdate();
  // Once per frame: `deltaTime` is scaled seconds since the previous frame. A frame time of 0
  // (a paused game with time scale 0, or two frames at the same instant) has no rate; such a
  // frame is left out entirely and the last figure stays published.
  void CountUpdate(float deltaTime, float timeScale);
  float GetFPS() const { return mFPS; }

 private:
  float mInterval = 0.5f;
  float mAccum = 0;
  float mRest = 0;
  float mFPS = 0;
  std::int32_t mFrame = 0;
};

}  // namespace tobble
