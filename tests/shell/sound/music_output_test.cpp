// The music channel's level read back from SDL's disk driver, frame by frame, through a
// fade-in, a fade-out and a cross-fade.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sound_fixture.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

constexpr int kPeriod = 100;
constexpr int kLoud = 12000;  // track "a"
constexpr int kSoft = 6000;   // track "b"
constexpr size_t kFrameBytes = AudioDevice::kChannels * sizeof(int16_t);
constexpr size_t kChunk = AudioDevice::kChunkSamples;
// Audio mixed after each step before the next one: long enough to hold many periods once the
// chunks around each step, whose level is not certain, are left out.
constexpr size_t kWindow = AudioDevice::kFrequency * 15 / 100;

// From one step to the next, the music is `amplitude` at `volume` (0 amplitude: silence).
struct Mark {
  std::string what;
  size_t frame;  // frames in the file when the step had been taken
  int amplitude;
  float volume;
};

class MusicOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDiskAudio(mix_file);
    engine.LoadSceneJson(SoundScene({{"volume", {{"bgm", 1.0}}}}), "music output test");
    sound = &SoundManager::Instance();
    ASSERT_EQ(AudioDevice::DriverName(), "disk");
    auto a = AudioClip::FromBytes("a", MakeWav(CosineSamples(kPeriod, 441, kLoud), 44100));
    auto b = AudioClip::FromBytes("b", MakeWav(CosineSamples(kPeriod, 441, kSoft), 44100));
    ASSERT_TRUE(a && b);
    sound->Init({a, b}, {}, {});
    engine.Tick(kFrame);  // Start and a first quiet update
  }
  void TearDown() override { Finish(); }
  void Finish() {
    if (finished_) return;
    finished_ = true;
    engine.Quit();
    AudioDevice::Shutdown();  // flushes the file
  }

  size_t MixFrames() const {
    std::error_code ec;
    auto size = std::filesystem::file_size(mix_file, ec);
    return ec ? size_t(0) : size_t(size) / kFrameBytes;
  }
  // Takes a step, notes where the mix stood, and lets a window of audio be mixed after it.
  void Step(const std::string& what, const std::function<void()>& step, int amplitude,
            float volume) {
    step();
    size_t at = MixFrames();
    marks.push_back({what, at, amplitude, volume});
    ASSERT_TRUE(WaitForAudio([&] { return MixFrames() > at + kWindow; })) << what;
  }
  void Frame(const std::string& what, int amplitude, float volume) {
    Step(
        what, [&] { engine.Tick(kFrame); }, amplitude, volume);
  }

  // Each window's peak on both sides against what the level the channel should carry makes of
  // the track's peak.
  void ExpectLevels() {
    Finish();
    std::string raw = ReadFile(mix_file);
    mix.resize(raw.size() / sizeof(int16_t));
    std::memcpy(mix.data(), raw.data(), mix.size() * sizeof(int16_t));
    const size_t frames = mix.size() / 2;
    for (size_t i = 0; i < marks.size(); ++i) {
      const Mark& m = marks[i];
      size_t from = m.frame + 2 * kChunk;
      size_t to = std::min(frames, i + 1 < marks.size() ? marks[i + 1].frame : frames) - kChunk;
      ASSERT_LT(from + 4 * kPeriod, to) << m.what;
      int peak = 0;
      for (size_t f = from; f < to; ++f)
        peak = std::max({peak, std::abs(int(mix[2 * f])), std::abs(int(mix[2 * f + 1]))});
      int level = int(std::lround(m.volume * 128));
      int expected = m.amplitude * level / 128;
      EXPECT_NEAR(peak, expected, 2 + m.amplitude / 100)
          << m.what << " (volume " << m.volume << ")";
    }
  }

  static constexpr double kFrame = 0.25;
  TempDir dir;
  std::filesystem::path mix_file = dir / "mix.raw";
  Engine engine{SoundRegistry()};
  SoundManager* sound = nullptr;
  std::vector<Mark> marks;
  std::vector<int16_t> mix;  // both sides, read back by ExpectLevels

 private:
  bool finished_ = false;
};

TEST_F(MusicOutputTest, FadeInStartsSilentAndRisesFrameByFrame) {
  Step(
      "before", [] {}, 0, 0);
  Step(
      "FadeInBGM(1, a)", [&] { sound->FadeInBGM(1.0, "a"); }, kLoud, 0);
  for (int k = 1; k <= 4; ++k) Frame("fade-in frame " + std::to_string(k), kLoud, 0.25f * k);
  Frame("after the fade-in", kLoud, 1);
  ExpectLevels();
  // Not a sample of the track is heard before the first frame of the fade has raised it, and
  // the first one heard is no louder than that frame's level.
  size_t first = 0;
  while (first < mix.size() && mix[first] == 0) ++first;
  ASSERT_LT(first, mix.size());
  EXPECT_GE(first / 2 + kChunk, marks[2].frame) << "the track was heard before its fade began";
  EXPECT_LE(std::abs(int(mix[first])), kLoud / 4 + 2);
}

TEST_F(MusicOutputTest, FadeOutFallsFrameByFrameThenTheMusicStops) {
  Step(
      "PlayBGM(a)", [&] { sound->PlayBGM("a", true); }, kLoud, 1);
  Step(
      "FadeOutBGM(1)", [&] { sound->FadeOutBGM(1.0); }, kLoud, 1);
  for (int k = 1; k <= 3; ++k) Frame("fade-out frame " + std::to_string(k), kLoud, 1 - 0.25f * k);
  Frame("fade-out done", 0, 0);
  Frame("stopped", 0, 0);
  // A fade-in after a fade-out starts from silence too.
  Step(
      "FadeInBGM(1, b)", [&] { sound->FadeInBGM(1.0, "b"); }, kSoft, 0);
  Frame("fade-in frame 1", kSoft, 0.25f);
  ExpectLevels();
}

TEST_F(MusicOutputTest, CrossFadeTakesTheOldTrackToSilenceThenRaisesTheNewOne) {
  Step(
      "PlayBGM(a)", [&] { sound->PlayBGM("a", true); }, kLoud, 1);
  Step(
      "CrossFadeBGM(2, b)", [&] { sound->CrossFadeBGM(2.0, "b"); }, kLoud, 1);
  for (int k = 1; k <= 3; ++k) Frame("a out, frame " + std::to_string(k), kLoud, 1 - 0.25f * k);
  Frame("a stopped, b from silence", kSoft, 0);
  for (int k = 1; k <= 4; ++k) Frame("b in, frame " + std::to_string(k), kSoft, 0.25f * k);
  ExpectLevels();
}

// The window minimised: the track stops sounding at once and goes on where it stood on return;
// a track the page starts meanwhile is held as well.
TEST_F(MusicOutputTest, OutOfSightTheMusicIsSilentAndComesBackOnReturn) {
  Step(
      "PlayBGM(a)", [&] { sound->PlayBGM("a", true); }, kLoud, 1);
  Step(
      "out of sight", [&] { engine.SetApplicationPaused(true); }, 0, 0);
  Frame("a frame out of sight", 0, 0);
  Step(
      "PlayBGM(b) out of sight", [&] { sound->PlayBGM("b", true); }, 0, 0);
  Step(
      "back in sight", [&] { engine.SetApplicationPaused(false); }, kSoft, 1);
  Frame("a frame back in sight", kSoft, 1);
  ExpectLevels();
}

}  // namespace
}  // namespace tobble::testing
