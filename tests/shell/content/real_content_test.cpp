// The build's own packaged content: generated audio, packed bundles and res.zip install and
// decode.
#include <gtest/gtest.h>

#include "content_fixture.h"
#include "shell/content/asset_bundle_manager.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// These tests run on the audio and archive the build produced, in place of whatever the base
// fixture laid out. The copy goes into the test's own folder, so a test that alters its packaged
// files leaves the build's output as it was.
class RealContentTest : public ContentTest {
 protected:
  void SetUp() override {
    fs::path built = BinaryDir() / "packaged";
    // A fatal failure here returns before the folder is cleared, and googletest then skips the
    // test body.
    ASSERT_TRUE(fs::exists(built / "res.zip")) << "build the content first";
    fs::remove_all(packaged);
    fs::copy(built, packaged, fs::copy_options::recursive);
  }
};

TEST_F(RealContentTest, InstallsWithClipsOfEveryGroup) {
  std::vector<AudioClip::Format> formats;
  StartOutcome out = Start({.inspect = [&](AssetBundleManager& m) {
    for (const auto* list : {&m.bgmClip(), &m.seClip(), &m.voiceClip()})
      for (const auto& clip : *list) formats.push_back(clip->format());
  }});
  EXPECT_EQ(out.reported, std::vector<GameState>{GameState::RoadAssetBundle});
  EXPECT_EQ(out.dialog, 0);
  EXPECT_EQ(out.bgm, (Names{"play", "title"}));
  EXPECT_EQ(out.se, (Names{"bonus", "pop", "tap"}));
  EXPECT_EQ(out.voice, Names{"cheer"});
  // Two bgm, three se and one voice clip make the six formats.
  EXPECT_EQ(formats, std::vector<AudioClip::Format>(6, AudioClip::Format::OggVorbis));
  EXPECT_FALSE(fs::is_empty(cache / "app"));
}

TEST_F(RealContentTest, EachLanguageHasItsOwnVoiceLine) {
  std::map<Locale, std::vector<uint8_t>> voices;
  for (Locale l : {Locale::EN_US, Locale::KO_KR, Locale::ZH_CN, Locale::ZH_TW}) {
    Start({.locale = l, .inspect = [&](AssetBundleManager& m) {
             // A failed ASSERT in a lambda leaves just the lambda, so that language stays out of
             // the map and the size check below fails too.
             ASSERT_EQ(m.voiceClip().size(), 1u);
             voices[l] = m.voiceClip()[0]->bytes();
           }});
  }
  ASSERT_EQ(voices.size(), 4u);
  // Compares every unordered pair once: six comparisons for four languages.
  for (auto a = voices.begin(); a != voices.end(); ++a)
    for (auto b = std::next(a); b != voices.end(); ++b) EXPECT_NE(a->second, b->second);
}

}  // namespace
}  // namespace tobble::testing
