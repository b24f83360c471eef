/*
 * Checks the sound manager's state around playback: its channels and volumes, the lookup of clips
 * by name, when clips are decoded, how bad clips and names fail, and what a scene reload leaves
 * behind. Effects and voices are requested by name, wait in a queue and reach a channel in the
 * next frame, so the tests run Frames between a request and the check of its channel. Music starts
 * inside the call instead. Volume and mute changes also wait for a frame.
 */
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sound_fixture.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

class SoundManagerTest : public SoundSceneTest {
 protected:
  void SetUp() override {
    UseDiskAudio("/dev/null");
    // Each kind gets its own mixer group as well as its own volume, so a check of the final level
    // covers both factors.
    LoadScene({{"audioMixer", {{"BGM", 0.5}, {"SE", 0.75}, {"VOICE", 1.0}}},
               {"bgmGroup", "BGM"},
               {"seGroup", "SE"},
               {"voiceGroup", "VOICE"},
               {"volume", {{"bgm", 0.8}, {"se", 0.6}, {"voice", 0.4}}}});
  }
};

TEST_F(SoundManagerTest, WakingCreatesTheMusicChannelAndTwoPoolsOfSixteenOnItsObject) {
  EXPECT_FLOAT_EQ(sound->baseVolume, 0.8f);
  EXPECT_FLOAT_EQ(sound->volume.se, 0.6f);
  std::vector<AudioSource*> sources;
  for (auto& c : sound->gameObject().components())
    if (auto* s = dynamic_cast<AudioSource*>(c.get())) sources.push_back(s);
  // One music channel plus two pools of sixteen makes 33.
  ASSERT_EQ(sources.size(), 33u);
  AudioSource* bgm = sound->BgmSource();
  ASSERT_NE(bgm, nullptr);
  EXPECT_TRUE(bgm->streaming());
  EXPECT_TRUE(bgm->loop());
  EXPECT_EQ(bgm->OutputAudioMixerGroup()->name(), "BGM");
  EXPECT_FLOAT_EQ(bgm->OutputAudioMixerGroup()->volume(), 0.5f);
  for (int i = 0; i < SoundManager::cNumChannel; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sound->SeSource(i)->OutputAudioMixerGroup()->name(), "SE");
    EXPECT_EQ(sound->VoiceSource(i)->OutputAudioMixerGroup()->name(), "VOICE");
    EXPECT_FALSE(sound->SeSource(i)->loop());
    EXPECT_FALSE(sound->VoiceSource(i)->loop());
    EXPECT_FALSE(sound->SeSource(i)->streaming());
  }
  // The per-frame update hands the volumes to the channels; the groups scale them.
  Frames(1);
  // The level is rounded to the nearest whole number: 51.2 gives 51, while 57.6 gives 58.
  EXPECT_EQ(bgm->EffectiveLevel(), 51);                    // 0.8 × 0.5 × 128
  EXPECT_EQ(sound->SeSource(3)->EffectiveLevel(), 58);     // 0.6 × 0.75 × 128
  EXPECT_EQ(sound->VoiceSource(9)->EffectiveLevel(), 51);  // 0.4 × 1 × 128
}

TEST_F(SoundManagerTest, InitIndexesClipsByNameInListOrderAndTheLaterDuplicateWins) {
  EXPECT_THROW(sound->GetBgmIndex("a"), ClipNotFoundError);  // nothing before Init
  auto a = ToneClip("a", 0.1), b = ToneClip("b", 0.1), a2 = ToneClip("a", 0.1);
  auto s0 = ToneClip("s0", 0.1), s1 = ToneClip("s1", 0.1), v0 = ToneClip("v0", 0.1);
  sound->Init({a, b, a2}, {s0, s1}, {v0});
  EXPECT_EQ(sound->bgmClips, (SoundManager::ClipList{a, b, a2}));
  // The list keeps both clips called "a", at 0 and 2, but the name leads to the later one. The
  // first can then be reached only by its index.
  EXPECT_EQ(sound->GetBgmIndex("a"), 2);
  EXPECT_EQ(sound->GetBgmIndex("b"), 1);
  EXPECT_EQ(sound->GetSeIndex("s0"), 0);
  EXPECT_EQ(sound->GetSeIndex("s1"), 1);
  EXPECT_EQ(sound->GetVoiceIndex("v0"), 0);
  // Each kind has its own names.
  EXPECT_THROW(sound->GetSeIndex("v0"), ClipNotFoundError);
  EXPECT_THROW(sound->GetVoiceIndex("a"), ClipNotFoundError);
  // Nothing is decoded at Init: that waits for play or the frames after.
  EXPECT_FALSE(s0->IsDecoded());
  EXPECT_FALSE(v0->IsDecoded());
  // Init again replaces everything.
  sound->Init({b}, {}, {});
  // The indexes are built anew from the new list, so "b" moves from 1 to 0.
  EXPECT_EQ(sound->GetBgmIndex("b"), 0);
  EXPECT_THROW(sound->GetBgmIndex("a"), ClipNotFoundError);
  EXPECT_THROW(sound->GetSeIndex("s0"), ClipNotFoundError);
}

// A thousand clips are not decoded in the frame that hands them over: a clip played is decoded
// then, the others a few a frame after, and music never.
TEST_F(SoundManagerTest, ClipsAreDecodedWhenFirstPlayedAndTheRestOverLaterFrames) {
  constexpr int kClips = 1000;
  SoundManager::ClipList bgm = {ToneClip("music", 0.1)}, se, voice;
  for (int i = 0; i < kClips; ++i) {
    se.push_back(ToneClip("se" + std::to_string(i), 0.05));
    voice.push_back(ToneClip("voice" + std::to_string(i), 0.05));
  }
  sound->Init(bgm, se, voice);
  auto decoded = [](const SoundManager::ClipList& clips) {
    return std::count_if(clips.begin(), clips.end(), [](const auto& c) { return c->IsDecoded(); });
  };
  EXPECT_EQ(decoded(se) + decoded(voice), 0);

  // Both clips stand far back in their lists, where decoding a few clips a frame would not arrive
  // in one frame. If they are decoded after it, playing them was the reason.
  sound->PlaySE("se900", false);
  sound->PlayVOICE("voice700");
  Frames(1);
  EXPECT_TRUE(se[900]->IsDecoded());
  EXPECT_TRUE(voice[700]->IsDecoded());
  EXPECT_TRUE(sound->SeSource(0)->IsPlaying());
  EXPECT_EQ(sound->VoiceSource(0)->clip(), voice[700]);

  // At least one a frame: after as many frames as clips, every one.
  for (int frame = 0; frame < 2 * kClips && decoded(se) + decoded(voice) < 2 * kClips; ++frame)
    engine.Tick(0.001);
  // The loop ends when all 2000 clips are decoded or after 2000 frames, whichever comes first, so
  // these counts tell whether one clip a frame was reached.
  EXPECT_EQ(decoded(se), kClips);
  EXPECT_EQ(decoded(voice), kClips);
  // The music channel streams its clip, so even after all those frames the track is not decoded as
  // a whole.
  EXPECT_FALSE(bgm[0]->IsDecoded());
}

TEST_F(SoundManagerTest, ACorruptClipIsLeftOutAndTheOthersLoadAndPlay) {
  LogCapture log;
  auto bad_bytes = ToneWav(0.5);
  // Thirty bytes cannot hold a WAV file's RIFF header and a complete format chunk, which need 12
  // and 24 bytes.
  bad_bytes.resize(30);
  SoundManager::ClipList se = {AudioClip::FromBytes("se_ok1", ToneWav(2)),
                               AudioClip::FromBytes("se_broken", bad_bytes),
                               AudioClip::FromBytes("se_ok2", ToneWav(2))};
  // The failure is logged once, when the clip is made and before Init sees the list.
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Count("se_broken"), 1);
  sound->Init({}, se, {});
  EXPECT_EQ(sound->seClips.size(), 2u);
  EXPECT_THROW(sound->GetSeIndex("se_broken"), ClipNotFoundError);
  // Init closes the gap left by the broken clip: "se_ok2" was third in the list passed in, and its
  // index is now 1.
  EXPECT_EQ(sound->GetSeIndex("se_ok2"), 1);
  sound->PlaySE("se_ok1", true);
  sound->PlaySE("se_ok2", true);
  Frames(2);
  EXPECT_TRUE(sound->SeSource(0)->IsPlaying());
  // The first effect is looping on channel 0, so the second takes the next channel.
  EXPECT_EQ(sound->SeSource(1)->clip()->name(), "se_ok2");
  EXPECT_TRUE(sound->SeSource(1)->IsPlaying());
}

struct UnknownNameCase {
  const char* what;
  std::function<void(SoundManager&)> call;
};

class SoundUnknownName : public SoundManagerTest,
                         public ::testing::WithParamInterface<UnknownNameCase> {};

TEST_P(SoundUnknownName, FailsWithNotFoundAndQueuesNothing) {
  sound->Init({ToneClip("a", 2)}, {ToneClip("s", 2)}, {ToneClip("v", 2)});
  EXPECT_THROW(GetParam().call(*sound), ClipNotFoundError);
  // The name is looked up inside the call, before anything is queued. The caller therefore gets
  // the error, and the next frame has nothing to start.
  EXPECT_TRUE(sound->seRequestQueue.empty());
  EXPECT_TRUE(sound->voiceRequestQueue.empty());
  EXPECT_EQ(sound->BgmSource()->clip(), nullptr);
  Frames(1);
  for (int i = 0; i < SoundManager::cNumChannel; ++i) {
    EXPECT_FALSE(sound->SeSource(i)->IsPlaying());
    EXPECT_FALSE(sound->VoiceSource(i)->IsPlaying());
  }
  EXPECT_FALSE(sound->BgmSource()->IsPlaying());
}

// The text in each case becomes part of the test's name, so it has to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Operations, SoundUnknownName,
    ::testing::Values(
        UnknownNameCase{"PlaySE", [](SoundManager& s) { s.PlaySE("nope", false); }},
        UnknownNameCase{"PlayVOICE", [](SoundManager& s) { s.PlayVOICE("nope"); }},
        UnknownNameCase{"PlayBGM", [](SoundManager& s) { s.PlayBGM("nope", true); }},
        UnknownNameCase{"FadeInBGM", [](SoundManager& s) { s.FadeInBGM(1.0, "nope"); }},
        // A name of another kind is just as unknown.
        UnknownNameCase{"PlaySE_voice_name", [](SoundManager& s) { s.PlaySE("v", false); }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SoundManagerTest, FadeInOfAnUnknownNameStillFadesTheCurrentMusicInFromSilence) {
  sound->Init({ToneClip("a", 2)}, {}, {});
  sound->PlayBGM("a", true);
  // The fade is set up before the track is looked up, so the exception leaves it running on the
  // music that is already playing.
  EXPECT_THROW(sound->FadeInBGM(1.0, "nope"), ClipNotFoundError);
  EXPECT_TRUE(sound->isFadePlaying);
  EXPECT_FLOAT_EQ(sound->volume.bgm, 0.0f);
  Frames(2);
  EXPECT_TRUE(sound->BgmSource()->IsPlaying());
  // Two frames are 0.5 of the fade's 1.0 seconds, which gives half of the base volume 0.8, or 0.4.
  EXPECT_FLOAT_EQ(sound->volume.bgm, 0.8f * 0.5f);
}

TEST_F(SoundManagerTest, MuteSilencesAllThirtyThreeChannelsInTheNextFrame) {
  sound->volume.mute = true;
  Frames(1);
  EXPECT_TRUE(sound->BgmSource()->mute());
  for (int i = 0; i < SoundManager::cNumChannel; ++i) {
    EXPECT_EQ(sound->SeSource(i)->EffectiveLevel(), 0);
    EXPECT_EQ(sound->VoiceSource(i)->EffectiveLevel(), 0);
  }
  // Rest clears the mute and sets the volumes to 1, not back to the scene's 0.8, 0.6 and 0.4. The
  // mixer groups keep their own volumes, hence the 96 below.
  sound->volume.Rest();
  EXPECT_FALSE(sound->volume.mute);
  EXPECT_FLOAT_EQ(sound->volume.bgm, 1.0f);
  EXPECT_FLOAT_EQ(sound->volume.se, 1.0f);
  EXPECT_FLOAT_EQ(sound->volume.voice, 1.0f);
  Frames(1);
  EXPECT_FALSE(sound->BgmSource()->mute());
  EXPECT_EQ(sound->SeSource(0)->EffectiveLevel(), 96);  // 1 × 0.75 × 128
}

TEST_F(SoundManagerTest, SceneReloadStartsAfreshAndReusesTheMixerChannels) {
  sound->Init({ToneClip("a", 2)}, {ToneClip("s", 2)}, {});
  sound->PlayBGM("a", true);
  sound->PlaySE("s", true);
  // A value other than the scene's 0.6 shows later whether the reload really reset it.
  sound->volume.se = 0.1f;
  Frames(1);
  // With -1, SDL_mixer reports the number of channels and leaves it unchanged. An equal count
  // after three reloads shows that channels were given back and not added each time.
  const int channels = Mix_AllocateChannels(-1);
  for (int reload = 0; reload < 3; ++reload) {
    engine.RequestSceneReload();
    Frames(1);
  }
  // The reload replaced the manager, so the fixture's sound pointer must not be used from here on.
  SoundManager* fresh = &SoundManager::Instance();
  EXPECT_TRUE(fresh->bgmClips.empty());
  EXPECT_TRUE(fresh->seRequestQueue.empty());
  EXPECT_FLOAT_EQ(fresh->volume.se, 0.6f);  // the scene's value again
  EXPECT_FALSE(Mix_PlayingMusic());
  // With -1 this counts the playing channels of the whole mixer, so it would also find an effect
  // left over from an earlier scene.
  EXPECT_EQ(Mix_Playing(-1), 0);
  EXPECT_EQ(Mix_AllocateChannels(-1), channels);
}

TEST(SoundManagerScene, DefaultsWithoutSettingsAndErrorsForBadOnes) {
  UseDiskAudio("/dev/null");
  {
    // Each engine lives in its own block, so it is destroyed before the next one is created.
    Engine engine{SoundRegistry()};
    engine.LoadSceneJson(SoundScene(nlohmann::json::object()), "defaults");
    SoundManager& sound = SoundManager::Instance();
    EXPECT_EQ(sound.bgmGroup->name(), "Music");
    EXPECT_EQ(sound.seGroup->name(), "Effects");
    EXPECT_EQ(sound.voiceGroup->name(), "Voice");
    EXPECT_FLOAT_EQ(sound.baseVolume, 1.0f);
    EXPECT_EQ(sound.fadeInSeconds, 1.0);
    EXPECT_FALSE(sound.nextSource.has_value());
    engine.Quit();
  }
  // The cases are a group the mixer lacks, a group volume of 2, a negative volume and text where
  // mute needs a boolean. Each must stop the load with a ConfigError and not be replaced by a
  // default.
  for (const char* bad : {R"({"bgmGroup": "Nope"})", R"({"audioMixer": {"Music": 2}})",
                          R"({"volume": {"se": -0.5}})", R"({"volume": {"mute": "yes"}})"}) {
    SCOPED_TRACE(bad);
    Engine engine{SoundRegistry()};
    EXPECT_THROW(engine.LoadSceneJson(SoundScene(nlohmann::json::parse(bad)), "bad"), ConfigError);
  }
}

}  // namespace
}  // namespace tobble::testing
