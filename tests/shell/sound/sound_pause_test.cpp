// The game out of sight (its window minimised or hidden) and back, as the sound manager sees it.
#include <gtest/gtest.h>

#include "sound_fixture.h"

namespace tobble::testing {
namespace {

class SoundPauseTest : public SoundSceneTest {
 protected:
  static void SetUpTestSuite() {
    UseDiskAudio("/dev/null");
    ASSERT_TRUE(AudioDevice::Open());
  }
  void SetUp() override {
    LoadScene(nlohmann::json::object());
    sound->Init({ToneClip("bgm", 4), ToneClip("bgm2", 4)}, {ToneClip("se", 4), ToneClip("se2", 4)},
                {ToneClip("v", 4), ToneClip("v2", 4)});
    Frames(1);
  }
  int Playing(AudioSource* (SoundManager::*channel)(int) const) const {
    int n = 0;
    for (int i = 0; i < SoundManager::cNumChannel; ++i) n += (sound->*channel)(i)->IsPlaying();
    return n;
  }
  int PlayingEffects() const { return Playing(&SoundManager::SeSource); }
  int PlayingVoices() const { return Playing(&SoundManager::VoiceSource); }
};

TEST_F(SoundPauseTest, WhatPlaysIsPausedOutOfSightAndResumedOnReturn) {
  sound->PlayBGM("bgm", true);
  sound->PlaySE("se", true);
  sound->PlayVOICE("v");
  Frames(1);
  ASSERT_TRUE(sound->BgmSource()->IsPlaying());
  ASSERT_EQ(PlayingEffects(), 1);
  ASSERT_EQ(PlayingVoices(), 1);

  engine.SetApplicationPaused(true);
  EXPECT_TRUE(sound->BgmSource()->IsPaused());
  EXPECT_TRUE(sound->VoiceSource(0)->IsPaused());
  EXPECT_TRUE(sound->SeSource(0)->IsPaused());
  EXPECT_EQ(PlayingEffects() + PlayingVoices(), 0);

  // Meanwhile: an effect is dropped, a voice line waits, music the page starts is held.
  sound->PlaySE("se2", false);
  sound->PlayVOICE("v2");
  sound->PlayBGM("bgm2", true);
  Frames(3);
  EXPECT_FALSE(sound->BgmSource()->IsPlaying());
  EXPECT_EQ(PlayingEffects() + PlayingVoices(), 0);

  engine.SetApplicationPaused(false);
  EXPECT_TRUE(sound->BgmSource()->IsPlaying());
  EXPECT_EQ(sound->BgmSource()->clip()->name(), "bgm2");
  EXPECT_EQ(PlayingEffects(), 1);
  EXPECT_EQ(PlayingVoices(), 1);
  Frames(2);
  EXPECT_EQ(PlayingEffects(), 1) << "the effect asked for out of sight must not start";
  EXPECT_EQ(PlayingVoices(), 2) << "the voice line asked for out of sight starts on return";
}

// What the game itself paused stays paused on return, before or while out of sight.
TEST_F(SoundPauseTest, MusicTheGamePausedStaysPausedOnReturn) {
  for (bool paused_while_hidden : {false, true}) {
    SCOPED_TRACE(paused_while_hidden ? "paused while out of sight" : "paused before");
    sound->PlayBGM("bgm", true);
    Frames(1);
    if (!paused_while_hidden) sound->PauseBGM();
    engine.SetApplicationPaused(true);
    if (paused_while_hidden) sound->PauseBGM();
    Frames(1);
    engine.SetApplicationPaused(false);
    EXPECT_TRUE(sound->BgmSource()->IsPaused());
    sound->ResumeBGM();
    EXPECT_TRUE(sound->BgmSource()->IsPlaying());
  }
}

// A scene woken while out of sight (a reload behind a minimised window) starts nothing.
TEST_F(SoundPauseTest, ASceneWokenOutOfSightStartsNothingUntilReturn) {
  engine.SetApplicationPaused(true);
  engine.RequestSceneReload();
  Frames(1);
  sound = &SoundManager::Instance();
  sound->Init({ToneClip("bgm", 4)}, {ToneClip("se", 4)}, {});
  sound->PlayBGM("bgm", true);
  sound->PlaySE("se", false);
  Frames(2);
  EXPECT_FALSE(sound->BgmSource()->IsPlaying());
  EXPECT_EQ(PlayingEffects(), 0);
  engine.SetApplicationPaused(false);
  EXPECT_TRUE(sound->BgmSource()->IsPlaying());
}

}  // namespace
}  // namespace tobble::testing
