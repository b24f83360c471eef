#include <gtest/gtest.h>

#include <functional>

#include "sound_fixture.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

constexpr float kBase = 0.8f;

class SoundFadeTest : public SoundSceneTest {
 protected:
  void SetUp() override {
    UseDiskAudio("/dev/null");
    LoadScene({{"volume", {{"bgm", kBase}}}});
    a = ToneClip("a", 2);
    b = ToneClip("b", 2);
    sound->Init({a, b, ToneClip("short", 0.05)}, {ToneClip("s", 2)}, {});
    Frames(1);  // the first frame: Start and one quiet update
  }
  AudioSource& bgm() { return *sound->BgmSource(); }
  // After each frame the channel carries the working volume.
  void ExpectVolume(float expected) {
    EXPECT_FLOAT_EQ(sound->volume.bgm, expected);
    EXPECT_FLOAT_EQ(bgm().volume(), expected);
  }

  std::shared_ptr<AudioClip> a, b;
};

TEST_F(SoundFadeTest, FadeInRisesFromSilenceToTheBaseVolumeAndStops) {
  sound->FadeInBGM(1.0, "a");
  EXPECT_EQ(bgm().clip(), a);
  EXPECT_TRUE(bgm().IsPlaying());
  EXPECT_TRUE(bgm().loop());
  EXPECT_FLOAT_EQ(sound->volume.bgm, 0.0f);
  for (int frame = 1; frame <= 4; ++frame) {
    SCOPED_TRACE(frame);
    Frames(1);
    ExpectVolume(kBase * float(frame * 0.25));
  }
  EXPECT_FALSE(sound->isFadePlaying);
  EXPECT_DOUBLE_EQ(sound->fadeDeltaTime, 1.0);
  Frames(2);
  ExpectVolume(kBase);
  EXPECT_TRUE(bgm().IsPlaying());
}

TEST_F(SoundFadeTest, FadeOutFallsToSilenceThenStopsAndRestoresTheBaseVolume) {
  sound->PlayBGM("a", true);
  sound->FadeOutBGM(1.0);
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    Frames(1);
    ExpectVolume(kBase * (1 - float(frame * 0.25)));
    EXPECT_TRUE(bgm().IsPlaying());
  }
  Frames(1);  // one second has passed
  EXPECT_FALSE(sound->isFadeStopping);
  EXPECT_FALSE(bgm().IsPlaying());
  EXPECT_EQ(bgm().clip(), nullptr);
  ExpectVolume(kBase);
  EXPECT_DOUBLE_EQ(sound->fadeDeltaTime, 0.0);
}

TEST_F(SoundFadeTest, CrossFadeOfTwoSecondsFadesTheOldTrackOutThenTheNewOneIn) {
  sound->PlayBGM("a", true);
  sound->CrossFadeBGM(2.0, "b");
  EXPECT_EQ(sound->nextSource, "b");
  EXPECT_DOUBLE_EQ(sound->fadeOutSeconds, 1.0);
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    Frames(1);
    EXPECT_EQ(bgm().clip(), a);
    ExpectVolume(kBase * (1 - float(frame * 0.25)));
  }
  Frames(1);  // 1 s: a stops, b starts from silence
  EXPECT_EQ(bgm().clip(), b);
  EXPECT_TRUE(bgm().IsPlaying());
  EXPECT_TRUE(bgm().loop());
  ExpectVolume(0.0f);
  EXPECT_FALSE(sound->isCrossFade);
  EXPECT_FALSE(sound->nextSource.has_value());
  EXPECT_TRUE(sound->isFadePlaying);
  for (int frame = 1; frame <= 4; ++frame) {
    SCOPED_TRACE(frame + 4);
    Frames(1);
    EXPECT_EQ(bgm().clip(), b);
    ExpectVolume(kBase * float(frame * 0.25));
  }
  EXPECT_FALSE(sound->isFadePlaying);
  EXPECT_FALSE(sound->isFadeStopping);
}

TEST_F(SoundFadeTest, StopDuringACrossFadeStartsThePendingTrackAndTheFadeOutStopsItAgain) {
  sound->PlayBGM("a", true);
  sound->CrossFadeBGM(2.0, "b");
  Frames(2);
  sound->StopBGM();
  // The pending fade-in starts at once...
  EXPECT_EQ(bgm().clip(), b);
  EXPECT_TRUE(bgm().IsPlaying());
  EXPECT_TRUE(sound->isFadePlaying);
  EXPECT_FALSE(sound->isCrossFade);
  EXPECT_DOUBLE_EQ(sound->fadeDeltaTime, 0.0);
  // ...while the fade-out goes on over the shared counter, each step adding the frame time.
  EXPECT_TRUE(sound->isFadeStopping);
  Frames(1);
  EXPECT_DOUBLE_EQ(sound->fadeDeltaTime, 0.5);
  ExpectVolume(kBase * 0.5f);  // the fade-out's volume counts
  EXPECT_TRUE(bgm().IsPlaying());
  Frames(1);  // the counter reaches the fade-out's second: the music stops again
  EXPECT_FALSE(sound->isFadeStopping);
  EXPECT_FALSE(bgm().IsPlaying());
  EXPECT_EQ(bgm().clip(), nullptr);
  ExpectVolume(kBase);
  // The fade-in runs on over the silence from the reset counter.
  EXPECT_TRUE(sound->isFadePlaying);
  Frames(1);
  ExpectVolume(kBase * 0.25f);
  Frames(3);
  ExpectVolume(kBase);
  EXPECT_FALSE(sound->isFadePlaying);
  EXPECT_EQ(bgm().clip(), nullptr);
}

TEST_F(SoundFadeTest, FadesGoOnWhileTheMusicIsPausedAndAFadeOutEndingThenStopsIt) {
  sound->PlayBGM("a", true);
  sound->PauseBGM();
  EXPECT_TRUE(bgm().IsPaused());
  sound->FadeOutBGM(0.5);
  Frames(1);
  ExpectVolume(kBase * 0.5f);
  EXPECT_TRUE(bgm().IsPaused());
  Frames(1);
  EXPECT_EQ(bgm().clip(), nullptr);
  EXPECT_FALSE(bgm().IsPaused());
  sound->ResumeBGM();
  EXPECT_FALSE(bgm().IsPlaying());
}

TEST_F(SoundFadeTest, PauseAndResumeKeepTheTrack) {
  sound->PlayBGM("a", true);
  sound->PauseBGM();
  EXPECT_FALSE(bgm().IsPlaying());
  EXPECT_EQ(bgm().clip(), a);
  sound->ResumeBGM();
  EXPECT_TRUE(bgm().IsPlaying());
}

TEST_F(SoundFadeTest, PlayingTheCurrentTrackAgainDoesNothingUntilItIsStopped) {
  sound->PlayBGM("a", true);
  sound->PlayBGM("a", false);
  EXPECT_TRUE(bgm().IsPlaying());
  EXPECT_TRUE(bgm().loop());  // the loop flag stays as it was
  sound->PauseBGM();
  sound->PlayBGM("a", true);
  EXPECT_TRUE(bgm().IsPaused());  // still paused, not restarted
  sound->StopBGM();
  sound->PlayBGM("a", true);
  EXPECT_TRUE(bgm().IsPlaying());
  // A track that has played out without looping stays the clip: asking for it again is ignored.
  sound->PlayBGM("short", false);
  ASSERT_TRUE(WaitForAudio([&] { return !bgm().IsPlaying(); }));
  sound->PlayBGM("short", true);
  EXPECT_FALSE(bgm().IsPlaying());
  EXPECT_EQ(bgm().clip()->name(), "short");
  sound->PlayBGM(1, true);  // another track by index
  EXPECT_EQ(bgm().clip(), b);
  EXPECT_TRUE(bgm().IsPlaying());
  sound->PlayBGM(3, true);  // out of range: nothing changes
  sound->PlayBGM(-1, true);
  EXPECT_EQ(bgm().clip(), b);
}

struct InstantFadeCase {
  const char* what;
  double seconds;
  std::function<void(SoundManager&, double)> start;
  const char* clip_after;  // nullptr: stopped
};

class SoundInstantFade : public SoundFadeTest,
                         public ::testing::WithParamInterface<InstantFadeCase> {};

// A fade of no length (or less) completes inside the call that starts it: never a division
// by zero, never a volume that is not a number.
TEST_P(SoundInstantFade, CompletesWhereItStarts) {
  const InstantFadeCase& c = GetParam();
  sound->PlayBGM("a", true);
  c.start(*sound, c.seconds);
  EXPECT_FALSE(sound->isFadePlaying);
  EXPECT_FALSE(sound->isFadeStopping);
  EXPECT_FALSE(sound->isCrossFade);
  EXPECT_FLOAT_EQ(sound->volume.bgm, kBase);
  if (c.clip_after) {
    ASSERT_NE(bgm().clip(), nullptr);
    EXPECT_EQ(bgm().clip()->name(), c.clip_after);
    EXPECT_TRUE(bgm().IsPlaying());
  } else {
    EXPECT_EQ(bgm().clip(), nullptr);
  }
  Frames(1);
  ExpectVolume(kBase);
}

INSTANTIATE_TEST_SUITE_P(
    ZeroAndNegative, SoundInstantFade, ::testing::ValuesIn([] {
      std::vector<InstantFadeCase> cases;
      for (double s : {0.0, -1.0}) {
        cases.push_back({"FadeIn", s, [](SoundManager& m, double d) { m.FadeInBGM(d, "b"); }, "b"});
        cases.push_back(
            {"FadeOut", s, [](SoundManager& m, double d) { m.FadeOutBGM(d); }, nullptr});
        cases.push_back(
            {"CrossFade", s, [](SoundManager& m, double d) { m.CrossFadeBGM(d, "b"); }, "b"});
      }
      return cases;
    }()),
    [](const auto& info) {
      return std::string(info.param.what) + (info.param.seconds < 0 ? "_negative" : "_zero");
    });

TEST_F(SoundFadeTest, CrossFadeToAnUnknownNameFailsInsideTheUpdateAndEndsThatFrameOnly) {
  LogCapture log;
  sound->PlayBGM("a", true);
  sound->CrossFadeBGM(0.5, "nope");
  sound->PlaySE("s", false);
  Frames(1);  // the fade-out ends, the fade-in cannot find its track
  EXPECT_EQ(log.Count("nope"), 1);
  EXPECT_EQ(bgm().clip(), nullptr);
  EXPECT_FALSE(sound->isCrossFade);
  EXPECT_EQ(sound->seRequestQueue.size(), 1u);  // the rest of that update did not run
  Frames(1);
  EXPECT_TRUE(sound->seRequestQueue.empty());
  EXPECT_TRUE(sound->SeSource(0)->IsPlaying());
  EXPECT_EQ(bgm().clip(), nullptr);
}

}  // namespace
}  // namespace tobble::testing
