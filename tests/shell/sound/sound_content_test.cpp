// The sound manager on the build's own packaged content: the bundles install through the local
// server, the loader's clips go into the sound manager, and they play.
#include <gtest/gtest.h>

#include "content_fixture.h"
#include "shell/content/asset_bundle_manager.h"
#include "shell/sound/sound_manager.h"
#include "test_clips.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

Names NamesOf(const SoundManager::ClipList& clips) {
  Names names;
  for (const auto& c : clips) names.push_back(c->name());
  return names;
}

class SoundContentTest : public ContentTest {
 protected:
  void SetUp() override {
    // The mix is written to /dev/null, so the test plays sound without a real audio device.
    UseDiskAudio("/dev/null");
    fs::path built = BinaryDir() / "packaged";
    ASSERT_TRUE(fs::exists(built / "res.zip")) << "build the content first";
    // The old copy goes first, because fs::copy without an overwrite option fails on files that
    // already exist. The check above comes before it, so a missing build leaves the old copy in
    // place.
    fs::remove_all(packaged);
    fs::copy(built, packaged, fs::copy_options::recursive);
  }
};

TEST_F(SoundContentTest, InitTakesTheLoadedClipsOfTheLanguageAndPlaysThem) {
  // The checks below run inside a callback. Without this flag, a Start that never called it would
  // pass without having tested anything.
  bool inspected = false;
  StartOutcome out = Start(
      {.locale = Locale::KO_KR, .inspect = [&](AssetBundleManager& bundles) {
         inspected = true;
         Engine& engine = Engine::Current();
         SoundManager& sound = engine.CreateObject("SoundManager").AddComponent<SoundManager>();
         sound.Init();
         EXPECT_EQ(NamesOf(sound.bgmClips), NamesOf(bundles.bgmClip()));
         EXPECT_EQ(NamesOf(sound.seClips), (Names{"bonus", "pop", "tap"}));
         ASSERT_EQ(sound.voiceClips.size(), 1u);
         EXPECT_EQ(sound.voiceClips[0], bundles.voiceClip()[0]);  // the Korean line, not a copy
         sound.FadeInBGM(0.5, "title");
         sound.PlaySE("pop", false);
         sound.PlayVOICE("cheer");
         // PlaySE and PlayVOICE only queue their requests, and this tick carries them out. It also
         // moves the fade on by 0.25 of its 0.5 seconds, so the music stands at half of the
         // default base volume of 1.
         engine.Tick(0.25);
         EXPECT_TRUE(sound.BgmSource()->IsPlaying());
         EXPECT_EQ(sound.BgmSource()->clip()->name(), "title");
         EXPECT_FLOAT_EQ(sound.volume.bgm, 0.5f);
         EXPECT_TRUE(sound.SeSource(0)->clip() && sound.SeSource(0)->clip()->IsDecoded());
         EXPECT_EQ(sound.VoiceSource(0)->clip(), bundles.voiceClip()[0]);
       }});
  EXPECT_TRUE(inspected);
  EXPECT_EQ(out.dialog, 0);
}

}  // namespace
}  // namespace tobble::testing
