// An app update that brings a new sound effect, on an install that keeps its folders: the
// effect plays after the next start.
#include <gtest/gtest.h>

#include "content_fixture.h"
#include "installation_fixture.h"
#include "packer.h"
#include "shell/content/asset_bundle_manager.h"
#include "shell/sound/sound_manager.h"
#include "test_clips.h"

namespace tobble::testing {
namespace {

// Starts the sound manager on what the installation loaded and plays the effect `name`;
// whether it reached a channel.
bool PlaysEffect(const std::string& name) {
  Engine& engine = Engine::Current();
  SoundManager& sound = engine.CreateObject("SoundManager").AddComponent<SoundManager>();
  sound.Init();
  try {
    sound.PlaySE(name, false);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    return false;
  }
  engine.Tick(0.1);
  AudioSource* source = sound.SeSource(0);
  return source && source->clip() && source->clip()->name() == name && source->IsPlaying();
}

class UpdatedAudioTest : public ContentTest {
 protected:
  void SetUp() override { UseDiskAudio("/dev/null"); }
};

TEST_F(UpdatedAudioTest, AnEffectTheUpdateAddsPlaysAfterTheNextStart) {
  bool played_before = true;
  StartOutcome first =
      Start({.inspect = [&](AssetBundleManager&) { played_before = PlaysEffect("pop"); }});
  ASSERT_EQ(first.reported, kReported);
  EXPECT_TRUE(played_before);
  EXPECT_EQ(first.se, (Names{"bonus", "pop", "tap"}));

  // The update: the packaged se bundle gains a clip, and the manifest names its new hash.
  auto wav = Wav(12);
  WriteFile(audio_source / "audio/se/whoosh.wav", std::string(wav.begin(), wav.end()));
  pack::PackBundles(audio_source, PackagedBundles());

  LogCapture log;
  bool played = false;
  StartOutcome second =
      Start({.inspect = [&](AssetBundleManager&) { played = PlaysEffect("whoosh"); }});
  EXPECT_EQ(second.dialog, 0);
  EXPECT_EQ(second.se, (Names{"bonus", "pop", "tap", "whoosh"}));
  EXPECT_TRUE(played);
  EXPECT_FALSE(log.Contains("no se clip named"));
  EXPECT_EQ(Stored(data, "audio/se"), PackagedHash("audio/se"));
}

}  // namespace
}  // namespace tobble::testing
