/*
 * Plays clips through AudioSource components in a real engine and compares what each source
 * reports with what SDL_mixer says of its channel or music stream. Output goes to SDL's disk
 * driver writing to /dev/null, so no sound hardware is needed. Effects get a mixer channel each,
 * while streaming sources share the one music stream. The last tests leave the engine out and
 * cover how the device is opened, replaced by the dummy driver and opened ahead.
 */
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/engine.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/audio_mixer.h"
#include "platform/audio/audio_source.h"
#include "support/test_support.h"
#include "test_clips.h"

namespace tobble::testing {
namespace {

// A failed decode is reported here but does not stop the test; the null clip is still returned.
std::shared_ptr<AudioClip> Tone(const std::string& name, double seconds) {
  auto clip = AudioClip::FromBytes(name, ToneWav(seconds));
  EXPECT_NE(clip, nullptr);
  return clip;
}

class AudioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDiskAudio("/dev/null");
    AudioDevice::Shutdown();
    mixer = AudioMixer::FromJson({{"Music", 1.0}, {"Effects", 1.0}}, "test mixer");
  }
  // The engine quits first, so whatever its sources do on the way out still finds the mixer open.
  void TearDown() override {
    engine.Quit();
    AudioDevice::Shutdown();
  }
  // Each call makes a new object, so sources never share one. The group must be one of the two
  // named in SetUp.
  AudioSource& NewSource(const char* group = "Effects") {
    auto& source = engine.CreateObject("source").AddComponent<AudioSource>();
    source.SetOutputAudioMixerGroup(mixer->FindGroup(group));
    return source;
  }

  Engine engine{ComponentRegistry{}};
  std::shared_ptr<AudioMixer> mixer;
};

TEST_F(AudioSourceTest, WakingOpensTheDeviceAndGivesEachSourceItsOwnChannel) {
  EXPECT_FALSE(AudioDevice::IsOpen());
  AudioSource& a = NewSource();
  EXPECT_TRUE(AudioDevice::IsOpen());
  EXPECT_EQ(AudioDevice::DriverName(), "disk");
  AudioSource& b = NewSource();
  EXPECT_GE(a.channel(), 0);
  EXPECT_GE(b.channel(), 0);
  EXPECT_NE(a.channel(), b.channel());
  // With -1, Mix_AllocateChannels only reports how many channels there are.
  EXPECT_GE(Mix_AllocateChannels(-1), 2);
  int freed = a.channel();
  engine.Destroy(a);
  EXPECT_EQ(NewSource().channel(), freed);  // channels are reused, not leaked
}

// The level is on SDL_mixer's scale, where 128 is full: volume 0.5 in a group at 0.5 gives 128 *
// 0.5 * 0.5 = 32. Muting gives 0 whatever the volumes are.
struct LevelCase {
  float volume;
  float group;
  bool mute;
  int level;
};

class AudioSourceLevel : public AudioSourceTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(AudioSourceLevel, MixerChannelGetsVolumeTimesGroupOrSilenceWhenMuted) {
  const LevelCase& c = GetParam();
  mixer->FindGroup("Effects")->SetVolume(c.group);
  AudioSource& source = NewSource();
  source.SetClip(Tone("se", 2));
  source.SetLoop(true);
  source.SetVolume(c.volume);
  source.SetMute(c.mute);
  source.Play();
  EXPECT_EQ(source.EffectiveLevel(), c.level);
  // A volume of -1 asks for the channel's level without changing it.
  EXPECT_EQ(Mix_Volume(source.channel(), -1), c.level);
}

INSTANTIATE_TEST_SUITE_P(Levels, AudioSourceLevel,
                         ::testing::Values(LevelCase{1, 1, false, 128},
                                           LevelCase{0.5f, 1, false, 64},
                                           LevelCase{1, 0.5f, false, 64},
                                           LevelCase{0.5f, 0.5f, false, 32},
                                           LevelCase{0, 1, false, 0}, LevelCase{1, 1, true, 0},
                                           LevelCase{1, 0, false, 0}));

TEST_F(AudioSourceTest, GroupVolumeReachesSourcesThatAlreadyPlay) {
  AudioSource& music = NewSource("Music");
  AudioSource& effect = NewSource("Effects");
  effect.SetClip(Tone("se", 2));
  effect.SetLoop(true);
  effect.Play();
  // The change must reach the channel with no further call on the source: 128 * 0.25 = 32. The
  // music source, in the other group, stays at 128.
  mixer->FindGroup("Effects")->SetVolume(0.25f);
  EXPECT_EQ(Mix_Volume(effect.channel(), -1), 32);
  EXPECT_EQ(music.EffectiveLevel(), 128);
  mixer->FindGroup("Effects")->SetVolume(3.0f);  // clamped
  EXPECT_EQ(Mix_Volume(effect.channel(), -1), 128);
}

TEST_F(AudioSourceTest, PauseResumeAndStopOnAnEffectChannel) {
  AudioSource& source = NewSource();
  auto clip = Tone("se", 2);
  source.SetClip(clip);
  // Looping keeps the clip from running out, so a source that is not playing was paused or stopped
  // by the test.
  source.SetLoop(true);
  EXPECT_FALSE(source.IsPlaying());
  source.Play();
  EXPECT_TRUE(source.IsPlaying());
  source.Pause();
  // SDL_mixer still counts a paused channel as playing, so the source has to tell the two apart
  // itself.
  EXPECT_FALSE(source.IsPlaying());
  EXPECT_TRUE(source.IsPaused());
  EXPECT_TRUE(Mix_Paused(source.channel()));
  source.UnPause();
  EXPECT_TRUE(source.IsPlaying());
  EXPECT_FALSE(Mix_Paused(source.channel()));
  source.Stop();
  EXPECT_FALSE(source.IsPlaying());
  EXPECT_FALSE(Mix_Playing(source.channel()));
  EXPECT_EQ(source.clip(), clip);  // stopping keeps the clip
}

TEST_F(AudioSourceTest, ClipThatDoesNotLoopEndsAndStaysTheClip) {
  AudioSource& source = NewSource();
  auto clip = Tone("short", 0.05);
  source.SetClip(clip);
  source.Play();
  EXPECT_TRUE(source.IsPlaying());
  // Looping was never turned on, so the 0.05 second tone ends by itself.
  ASSERT_TRUE(WaitForAudio([&] { return !source.IsPlaying(); }));
  EXPECT_EQ(source.clip(), clip);
  source.Play();  // and plays again from the start
  EXPECT_TRUE(source.IsPlaying());
}

TEST_F(AudioSourceTest, ChangingTheClipStopsWhatPlays) {
  AudioSource& source = NewSource();
  source.SetClip(Tone("a", 2));
  source.SetLoop(true);
  source.Play();
  source.SetClip(Tone("b", 2));
  // The source and the mixer are asked separately: the old sound must be gone from the channel,
  // not just forgotten by the source.
  EXPECT_FALSE(source.IsPlaying());
  EXPECT_FALSE(Mix_Playing(source.channel()));
}

TEST_F(AudioSourceTest, MusicStreamsOnTheSingleStreamAndTheLatestSourceOwnsIt) {
  // The lambda is called on the spot to turn the file's string into the byte vector a clip is made
  // from.
  auto ogg = AudioClip::FromBytes("bgm", [] {
    std::string s = ReadFile(BinaryDir() / "tests" / "platform" / "audio" / "tone.ogg");
    return std::vector<uint8_t>(s.begin(), s.end());
  }());
  ASSERT_NE(ogg, nullptr);
  AudioSource& first = NewSource("Music");
  AudioSource& second = NewSource("Music");
  first.SetStreaming(true);
  second.SetStreaming(true);
  EXPECT_EQ(first.channel(), -1);  // music needs no mixer channel
  first.SetClip(ogg);
  first.SetLoop(true);
  first.SetVolume(0.5f);
  first.Play();
  EXPECT_TRUE(first.IsPlaying());
  EXPECT_TRUE(Mix_PlayingMusic());
  // Music has a volume of its own in SDL_mixer, on the same scale: 0.5 gives 64.
  EXPECT_EQ(Mix_VolumeMusic(-1), 64);
  first.Pause();
  EXPECT_FALSE(first.IsPlaying());
  EXPECT_TRUE(Mix_PausedMusic());
  first.UnPause();
  EXPECT_TRUE(first.IsPlaying());
  second.SetClip(ogg);
  second.SetLoop(true);
  second.Play();
  EXPECT_TRUE(second.IsPlaying());
  // SDL_mixer only knows that some music plays, so the first source must learn that the stream is
  // no longer its own. The volume follows the new owner too, from 64 to 128.
  EXPECT_FALSE(first.IsPlaying());
  EXPECT_EQ(Mix_VolumeMusic(-1), 128);
  second.Stop();
  EXPECT_FALSE(Mix_PlayingMusic());
}

TEST(AudioDeviceFallback, WithoutADeviceTheDummyDriverPlaysSilentlyAfterOneLogLine) {
  AudioDevice::Shutdown();
  // SDL reads this variable when audio is opened, so it is set while the device is shut down. A
  // name that matches no driver makes the normal opening fail on any machine.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  LogCapture log;
  EXPECT_TRUE(AudioDevice::Open());
  EXPECT_EQ(AudioDevice::DriverName(), "dummy");
  EXPECT_TRUE(AudioDevice::Open());  // once per process: no second attempt, no second line
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Count("no audio device"), 1);
  AudioDevice::Shutdown();
  UseDiskAudio("/dev/null");
  EXPECT_TRUE(AudioDevice::Open());
  EXPECT_EQ(AudioDevice::DriverName(), "disk");  // the fallback is not sticky
  AudioDevice::Shutdown();
}

// The output opened ahead, on a thread of its own, is the one Open then takes; one nobody took
// is closed all the same.
TEST(AudioDeviceAhead, OpenTakesTheOutputOpenedAheadAndShutdownClosesOneNotTaken) {
  AudioDevice::Shutdown();
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  {
    // The opening runs on another thread and may log at any moment, so capturing starts before it.
    // One line in all shows that the two OpenAhead calls and Open shared a single attempt.
    LogCapture log;
    AudioDevice::OpenAhead();
    AudioDevice::OpenAhead();  // a second call starts no second opening
    EXPECT_TRUE(AudioDevice::Open());
    EXPECT_EQ(AudioDevice::DriverName(), "dummy");
    EXPECT_EQ(log.Count("no audio device"), 1);
  }
  AudioDevice::Shutdown();

  AudioDevice::OpenAhead();
  AudioDevice::Shutdown();  // waits for the opening, then closes it
  EXPECT_FALSE(AudioDevice::IsOpen());
  // Asks SDL itself, as IsOpen alone would not show an audio subsystem left running by the other
  // thread.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  UseDiskAudio("/dev/null");
  ASSERT_TRUE(AudioDevice::Open());
  // Had the untaken output survived, Open would have taken it and the driver would still be
  // "dummy".
  EXPECT_EQ(AudioDevice::DriverName(), "disk");  // the dummy output opened ahead was closed
  AudioDevice::Shutdown();
}

}  // namespace
}  // namespace tobble::testing
