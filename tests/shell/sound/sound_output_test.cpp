#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "sound_fixture.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

constexpr int kPeriod = 100;
constexpr int kAmplitude = 12000;
constexpr size_t kFrameBytes = AudioDevice::kChannels * sizeof(int16_t);

std::vector<int16_t> ReadMix(const std::filesystem::path& file) {
  std::string raw = ReadFile(file);
  std::vector<int16_t> samples(raw.size() / sizeof(int16_t));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(int16_t));
  return samples;
}

// What SDL_mixer makes of one source sample at a mixer level of 0..128.
int Scaled(int sample, int level) {
  return sample * level / 128;
}

struct OutputCase {
  const char* what;
  double se_volume;     // the sound manager's effects volume
  double group_volume;  // the mixer's effects group
  int level;            // what reaches SDL_mixer, 0..128
};

class SoundOutput : public ::testing::TestWithParam<OutputCase> {};

// Plays a looping cosine effect through the SoundManager with SDL's disk driver writing the
// mix to a file, stops it with StopSE, and reads the file back.
TEST_P(SoundOutput, EffectIsMixedAtItsLevelAndStopEffectsLeavesSilence) {
  const OutputCase& c = GetParam();
  TempDir dir;
  const auto mix_file = dir / "mix.raw";
  UseDiskAudio(mix_file);
  auto mix_frames = [&] {
    std::error_code ec;
    auto size = std::filesystem::file_size(mix_file, ec);
    return ec ? size_t(0) : size_t(size) / kFrameBytes;
  };
  const size_t second = AudioDevice::kFrequency;
  {
    Engine engine{SoundRegistry()};
    engine.LoadSceneJson(
        SoundScene({{"audioMixer", {{"Music", 1.0}, {"Effects", c.group_volume}, {"Voice", 1.0}}},
                    {"volume", {{"se", c.se_volume}}}}),
        "output test");
    SoundManager& sound = SoundManager::Instance();
    ASSERT_EQ(AudioDevice::DriverName(), "disk");
    auto tone =
        AudioClip::FromBytes("se_tone", MakeWav(CosineSamples(kPeriod, 10, kAmplitude), 44100));
    ASSERT_NE(tone, nullptr);
    sound.Init({}, {tone}, {});
    engine.Tick(1.0 / 30);
    ASSERT_TRUE(WaitForAudio([&] { return mix_frames() > second / 10; }));  // some silence first
    sound.PlaySE("se_tone", true);
    engine.Tick(1.0 / 30);
    ASSERT_TRUE(sound.SeSource(0)->IsPlaying());
    EXPECT_EQ(sound.SeSource(0)->EffectiveLevel(), c.level);
    size_t started = mix_frames();
    ASSERT_TRUE(WaitForAudio([&] { return mix_frames() > started + second / 4; }));
    sound.StopSE();
    size_t stopped = mix_frames();
    ASSERT_TRUE(WaitForAudio([&] { return mix_frames() > stopped + second / 4; }));
    engine.Quit();
  }
  AudioDevice::Shutdown();  // flushes the file

  std::vector<int16_t> mix = ReadMix(mix_file);
  const size_t frames = mix.size() / 2;
  auto left = [&](size_t f) { return int(mix[2 * f]); };
  auto right = [&](size_t f) { return int(mix[2 * f + 1]); };
  size_t first = 0;
  while (first < frames && left(first) == 0 && right(first) == 0) ++first;
  ASSERT_LT(first, frames) << "nothing was mixed";
  EXPECT_GE(first, second / 20);  // silence until the effect started
  size_t last = frames;
  while (last > first && left(last - 1) == 0 && right(last - 1) == 0) --last;
  // From its first frame on, the effect is the cosine at its level on both sides...
  const int peak = Scaled(kAmplitude, c.level);
  EXPECT_EQ(left(first), peak);
  size_t mismatches = 0;
  for (size_t f = first; f < last; ++f) {
    int source =
        int(std::lround(kAmplitude * std::cos(2 * M_PI * double((f - first) % kPeriod) / kPeriod)));
    int expected = Scaled(source, c.level);
    if (left(f) != expected || right(f) != expected) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GE(last - first, second / 4);  // it played for as long as we waited
  // ...and after StopSE everything is silent to the end of the file.
  EXPECT_GE(frames - last, second / 4);
}

INSTANTIATE_TEST_SUITE_P(Levels, SoundOutput,
                         ::testing::Values(OutputCase{"effects_volume_half", 0.5, 1.0, 64},
                                           OutputCase{"group_volume_half", 1.0, 0.5, 64},
                                           OutputCase{"both_half", 0.5, 0.5, 32}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tobble::testing
