// Mixing cost of the sound manager's 33 channels: SDL's disk driver with no pacing writes the
// mix to /dev/null as fast as the mixer makes it; each iteration is one second of audio, and the
// process CPU time per iteration is the CPU that one second of audio costs.
#include <SDL_mixer.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "engine/engine.h"
#include "platform/audio/audio_device.h"
#include "shell/sound/register.h"
#include "shell/sound/sound_manager.h"

namespace tobble {
namespace {

std::atomic<uint64_t> mixed_bytes{0};

void CountMixed(void*, Uint8*, int len) {
  mixed_bytes += uint64_t(len);
}

std::vector<uint8_t> ToneWav(double seconds, double hz) {
  const int rate = 44100;
  const uint32_t n = uint32_t(seconds * rate);
  std::vector<uint8_t> out(44 + n * 2);
  size_t at = 0;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at++] = uint8_t(v >> (8 * i));
  };
  auto text = [&](const char* s) {
    for (int i = 0; i < 4; ++i) out[at++] = uint8_t(s[i]);
  };
  text("RIFF"), put(36 + n * 2, 4), text("WAVE"), text("fmt "), put(16, 4), put(1, 2), put(1, 2);
  put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2), text("data"), put(n * 2, 4);
  for (uint32_t i = 0; i < n; ++i)
    put(uint16_t(int16_t(3000 * std::sin(2 * M_PI * hz * i / rate))), 2);
  return out;
}

// args: effect channels busy, voice channels busy, music on (0/1).
void BM_MixOneSecond(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  Engine engine{[] {
    ComponentRegistry r;
    RegisterSoundComponents(r);
    return r;
  }()};
  engine.LoadSceneJson(
      {{"objects", {{{"name", "SoundManager"}, {"components", {{{"type", "SoundManager"}}}}}}}},
      "bench");
  SoundManager& sound = SoundManager::Instance();
  SoundManager::ClipList se, voice, bgm;
  for (int i = 0; i < 16; ++i) {
    se.push_back(AudioClip::FromBytes("se" + std::to_string(i), ToneWav(2, 300 + 40 * i)));
    voice.push_back(AudioClip::FromBytes("v" + std::to_string(i), ToneWav(2, 200 + 30 * i)));
  }
  // Music as the sample content ships it: OGG Vorbis, decoded while it plays.
  const char* music = std::getenv("TOBBLE_BENCH_MUSIC");
  if (music && *music) {
    FILE* f = std::fopen(music, "rb");
    std::vector<uint8_t> bytes;
    if (f) {
      int c;
      while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
      std::fclose(f);
    }
    bgm.push_back(AudioClip::FromBytes("bgm", bytes));
  } else {
    bgm.push_back(AudioClip::FromBytes("bgm", ToneWav(10, 440)));
  }
  if (!bgm.back()) bgm.clear();
  sound.Init(bgm, se, voice);
  for (int i = 0; i < state.range(0); ++i) sound.PlaySE(i, true);
  for (int i = 0; i < state.range(1); ++i) sound.PlayVOICE(i);
  if (state.range(2) && !bgm.empty()) sound.PlayBGM(0, true);
  for (int i = 0; i < 17; ++i) engine.Tick(1.0 / 30);
  // Voices do not loop: keep them busy by restarting any that ended.
  Mix_SetPostMix(CountMixed, nullptr);
  const uint64_t second =
      uint64_t(AudioDevice::kFrequency) * AudioDevice::kChannels * sizeof(int16_t);
  for (auto _ : state) {
    uint64_t target = mixed_bytes.load() + second;
    while (mixed_bytes.load() < target) {
      for (int i = 0; i < state.range(1); ++i)
        if (!sound.VoiceSource(i)->IsPlaying()) sound.VoiceSource(i)->Play();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  Mix_SetPostMix(nullptr, nullptr);
  state.counters["channels"] =
      double(state.range(0) + state.range(1) + (state.range(2) && !bgm.empty()));
  engine.Quit();
  AudioDevice::Shutdown();
}

BENCHMARK(BM_MixOneSecond)
    ->ArgNames({"se", "voice", "bgm"})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({16, 0, 0})
    ->Args({16, 16, 1})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tobble
