// Audio clips loaded from bundles.
#include <gtest/gtest.h>

#include "platform/bundles/bundle_audio.h"
#include "platform/bundles/bundle_writer.h"
#include "support/test_support.h"
#include "support/wav.h"

namespace tobble {
namespace {

// A valid 16-bit mono PCM WAV file of `samples` samples.
std::vector<uint8_t> Wav(int samples) {
  std::vector<int16_t> pcm(static_cast<size_t>(samples));
  // The ramp repeats every 50 samples and peaks at 49 * 400 = 19600, so the cast to int16_t never
  // overflows.
  for (int i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>((i % 50) * 400);
  return testing::MakeWav(pcm, 22050);
}

TEST(ClipNameTest, IsTheFileNameWithoutItsExtension) {
  struct Case {
    const char* asset;
    const char* clip;
  };
  // Only the last extension goes, so "title.theme.ogg" keeps "title.theme", and a leading dot does
  // not start an extension, so ".hidden" stays whole.
  for (const auto& c : {Case{"assets/bundles/se/pop.ogg", "pop"},
                        Case{"assets/bundles/bgm/sub/title.theme.ogg", "title.theme"},
                        Case{"assets/bundles/voice/cheer", "cheer"}, Case{"tap.wav", "tap"},
                        Case{"assets/bundles/se/.hidden", ".hidden"}}) {
    EXPECT_EQ(ClipNameOf(c.asset), c.clip) << c.asset;
  }
}

TEST(BundleAudioTest, LoadsClipsThatTheBundleReleasesOnUnload) {
  testing::TempDir dir;
  WriteBundle(dir / "se", {{"assets/bundles/se/pop.wav", Wav(400)},
                           {"assets/bundles/se/broken.wav", {'n', 'o', 'p', 'e'}}});
  auto bytes = testing::ReadFile(dir / "se");
  auto bundle = AssetBundle::FromBytes("se", {bytes.begin(), bytes.end()});
  ASSERT_TRUE(bundle);

  testing::LogCapture log;
  auto clip = LoadAudioClip(*bundle, "assets/bundles/se/pop.wav");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->name(), "pop");
  EXPECT_EQ(clip->format(), AudioClip::Format::Wav);
  EXPECT_EQ(clip->bytes(), Wav(400));

  // Both a clip that does not decode and a name the bundle lacks give a null clip and a log line
  // naming the asset, not an exception.
  EXPECT_FALSE(LoadAudioClip(*bundle, "assets/bundles/se/broken.wav"));
  EXPECT_FALSE(LoadAudioClip(*bundle, "assets/bundles/se/missing.wav"));
  EXPECT_TRUE(log.Contains("broken"));
  EXPECT_TRUE(log.Contains("missing.wav"));
  // The two failed loads leave nothing behind: only "pop" counts as a loaded object.
  EXPECT_EQ(bundle->LoadedObjectCount(), 1u);

  std::weak_ptr<AudioClip> watch = clip;
  // The test's own pointer has to go first; while it lived, the weak pointer could not expire
  // whatever Unload(true) released.
  clip.reset();
  bundle->Unload(true);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tobble
