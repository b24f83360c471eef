#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/wav.h"

namespace tobble::testing {

// A cosine of `period` samples at `amplitude`, `periods` times over: it starts at its peak, so
// the first sample it contributes to a mix is easy to find, and it loops without a seam.
inline std::vector<int16_t> CosineSamples(int period, int periods, int amplitude) {
  std::vector<int16_t> s(size_t(period) * size_t(periods));
  for (size_t i = 0; i < s.size(); ++i)
    s[i] =
        int16_t(std::lround(amplitude * std::cos(2 * M_PI * double(i % size_t(period)) / period)));
  return s;
}

inline std::vector<uint8_t> ToneWav(double seconds, int rate = 44100, int amplitude = 8000) {
  const int period = 100;
  int periods = std::max(1, int(seconds * rate / period));
  return MakeWav(CosineSamples(period, periods, amplitude), rate);
}

// Sends the process's audio output through SDL's disk driver into `file` (e.g. /dev/null);
// call before the device opens.
inline void UseDiskAudio(const std::filesystem::path& file) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
}

}  // namespace tobble::testing

#include <chrono>
#include <functional>
#include <thread>

namespace tobble::testing {

// Waits for the audio thread to get somewhere; false if it never does (a generous bound
// against hangs, not a speed check).
inline bool WaitForAudio(const std::function<bool()>& done) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tobble::testing
