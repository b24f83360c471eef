/*
 * Checks how sound requests wait in two queues, one for effects and one for voices, and move from
 * there to channels as frames pass. PlaySE and PlayVOICE only queue; each frame then starts at
 * most one effect and one voice on a free channel, so the tests request first, run frames and then
 * look at the sources. The clips are shared by the whole suite, while each test loads its own
 * scene and calls Init with them. The parameterised cases cover which requests count as equal
 * while they wait.
 */
#include <gtest/gtest.h>

#include <functional>

#include "sound_fixture.h"

namespace tobble::testing {
namespace {

// Seventeen effects and two voices, long enough to keep playing through a test.
class SoundChannelsTest : public SoundSceneTest {
 protected:
  static void SetUpTestSuite() {
    // The mixed audio is discarded, but the device still has to be open for the sources to play.
    // Nothing in this suite reads samples back.
    UseDiskAudio("/dev/null");
    ASSERT_TRUE(AudioDevice::Open());
    // Seventeen is one more than the channels there are, so the last effect can find them all
    // taken. The length has to outlast the longest run of frames, or a finished clip would free
    // its channel and upset the counts.
    for (int i = 0; i < 17; ++i) effects().push_back(ToneClip("se" + std::to_string(i), 4));
    voices() = {ToneClip("v0", 4), ToneClip("v1", 4)};
  }
  // The lists are static and would otherwise hold their clips until the process exits.
  static void TearDownTestSuite() {
    effects().clear();
    voices().clear();
  }
  // Built on first use and returned by reference, so the suite's setup and the tests see the same
  // list. Tests can therefore compare a channel's clip with an entry here.
  static SoundManager::ClipList& effects() {
    static SoundManager::ClipList list;
    return list;
  }
  static SoundManager::ClipList& voices() {
    static SoundManager::ClipList list;
    return list;
  }
  void SetUp() override {
    LoadScene(nlohmann::json::object());
    sound->Init({}, effects(), voices());
    // One frame passes before any request is made, so the first frame a test runs is the first
    // that can start one of its sounds.
    Frames(1);
  }
  int PlayingEffects() const {
    int n = 0;
    // Each playing channel adds 1. The sum says how many sound, not which, so tests that care
    // about order also look at single channels.
    for (int i = 0; i < SoundManager::cNumChannel; ++i) n += sound->SeSource(i)->IsPlaying();
    return n;
  }
  int PlayingVoices() const {
    int n = 0;
    for (int i = 0; i < SoundManager::cNumChannel; ++i) n += sound->VoiceSource(i)->IsPlaying();
    return n;
  }
};

TEST_F(SoundChannelsTest, SeventeenEffectsStartOnePerFrameOnChannelsInOrderAndTheLastIsDropped) {
  for (int i = 0; i < 17; ++i) sound->PlaySE("se" + std::to_string(i), false);
  EXPECT_EQ(sound->seRequestQueue.size(), 17u);
  // In frame 1 se0 goes to channel 0 and 16 requests are left; in frame 16 se15 goes to channel 15
  // and 1 is left.
  for (int frame = 1; frame <= 16; ++frame) {
    SCOPED_TRACE(frame);
    Frames(1);
    EXPECT_EQ(sound->SeSource(frame - 1)->clip(), effects()[size_t(frame - 1)]);
    EXPECT_TRUE(sound->SeSource(frame - 1)->IsPlaying());
    EXPECT_EQ(PlayingEffects(), frame);
    EXPECT_EQ(sound->seRequestQueue.size(), size_t(17 - frame));
  }
  // With all 16 channels busy, the last request is taken off the queue and dropped. It neither
  // waits for a free channel nor pushes out a sound that plays, hence the search for its clip on
  // each channel.
  Frames(1);
  EXPECT_TRUE(sound->seRequestQueue.empty());
  EXPECT_EQ(PlayingEffects(), 16);
  for (int i = 0; i < SoundManager::cNumChannel; ++i)
    EXPECT_NE(sound->SeSource(i)->clip(), effects()[16]) << "channel " << i;
}

// The calls alternate between the two kinds to show that their queues do not hold each other up:
// the first frame starts se3 and v1 together, the second se5 and v0.
TEST_F(SoundChannelsTest, OneEffectAndOneVoiceStartPerFrameInOrderOfArrival) {
  sound->PlaySE("se3", false);
  sound->PlayVOICE("v1");
  sound->PlaySE("se5", true);
  sound->PlayVOICE("v0");
  Frames(1);
  EXPECT_EQ(PlayingEffects(), 1);
  EXPECT_EQ(PlayingVoices(), 1);
  EXPECT_EQ(sound->SeSource(0)->clip()->name(), "se3");
  EXPECT_FALSE(sound->SeSource(0)->loop());
  EXPECT_EQ(sound->VoiceSource(0)->clip()->name(), "v1");
  Frames(1);
  EXPECT_EQ(sound->SeSource(1)->clip()->name(), "se5");
  EXPECT_TRUE(sound->SeSource(1)->loop());
  EXPECT_EQ(sound->VoiceSource(1)->clip()->name(), "v0");
  EXPECT_FALSE(sound->VoiceSource(1)->loop());  // voices never loop
  EXPECT_EQ(PlayingEffects(), 2);
  EXPECT_EQ(PlayingVoices(), 2);
}

// One set of requests made before any frame runs, with the queue sizes expected afterwards. The
// same numbers serve as the counts of playing sounds once the queues have drained.
struct DedupCase {
  const char* what;
  // Takes the manager as an argument because the cases are built before any fixture has set one
  // up.
  std::function<void(SoundManager&)> requests;
  size_t se_queued;
  size_t voice_queued;
};

class SoundDedup : public SoundChannelsTest, public ::testing::WithParamInterface<DedupCase> {};

TEST_P(SoundDedup, EqualRequestsWaitingTogetherQueueOnce) {
  GetParam().requests(*sound);
  EXPECT_EQ(sound->seRequestQueue.size(), GetParam().se_queued);
  EXPECT_EQ(sound->voiceRequestQueue.size(), GetParam().voice_queued);
  // The longest queue among the cases is 2, so at one start per frame three frames empty it.
  Frames(3);
  EXPECT_EQ(PlayingEffects(), int(GetParam().se_queued));
  EXPECT_EQ(PlayingVoices(), int(GetParam().voice_queued));
}

// The last argument turns each case's label into part of the test name, so labels must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Requests, SoundDedup,
                         ::testing::Values(DedupCase{"same_effect_same_loop",
                                                     [](SoundManager& s) {
                                                       s.PlaySE("se1", false);
                                                       s.PlaySE("se1", false);
                                                     },
                                                     1, 0},
                                           DedupCase{"same_effect_other_loop",
                                                     [](SoundManager& s) {
                                                       // The loop flag is part of what makes two effect
                                                       // requests equal, so both stay.
                                                       s.PlaySE("se1", false);
                                                       s.PlaySE("se1", true);
                                                     },
                                                     2, 0},
                                           DedupCase{"same_effect_by_name_and_index",
                                                     [](SoundManager& s) {
                                                       // A name and an index are resolved to the same clip
                                                       // before they are compared: "se2" is entry 2.
                                                       s.PlaySE("se2", true);
                                                       s.PlaySE(2, true);
                                                     },
                                                     1, 0},
                                           DedupCase{"same_voice",
                                                     [](SoundManager& s) {
                                                       s.PlayVOICE("v0");
                                                       s.PlayVOICE("v0");
                                                       s.PlayVOICE(0);
                                                     },
                                                     0, 1},
                                           DedupCase{"two_voices",
                                                     [](SoundManager& s) {
                                                       s.PlayVOICE("v0");
                                                       s.PlayVOICE("v1");
                                                     },
                                                     0, 2}),
                         [](const auto& info) { return std::string(info.param.what); });

// Equality is checked against waiting requests only. Once the first se1 has started, the second
// queues and takes a channel of its own, so the same clip sounds twice.
TEST_F(SoundChannelsTest, ARequestEqualToOneAlreadyStartedQueuesAgain) {
  sound->PlaySE("se1", false);
  Frames(1);
  sound->PlaySE("se1", false);
  EXPECT_EQ(sound->seRequestQueue.size(), 1u);
  Frames(1);
  EXPECT_EQ(PlayingEffects(), 2);
}

// v0 is playing and v1 still waits when StopVOICE is called, so one call has to deal with both.
// The two frames at the end would let a request left behind start.
TEST_F(SoundChannelsTest, StopVoiceClearsAVoiceQueuedInTheSameFrame) {
  sound->PlayVOICE("v0");
  Frames(1);
  sound->PlayVOICE("v1");
  sound->StopVOICE();
  EXPECT_TRUE(sound->voiceRequestQueue.empty());
  EXPECT_EQ(PlayingVoices(), 0);
  EXPECT_EQ(sound->VoiceSource(0)->clip(), nullptr);
  Frames(2);
  EXPECT_EQ(PlayingVoices(), 0);
}

TEST_F(SoundChannelsTest, StopEffectsSilencesEveryChannelIncludingLoopsAndEmptiesTheQueue) {
  sound->PlaySE("se0", true);
  sound->PlaySE("se1", false);
  sound->PlaySE("se2", false);
  // Two frames start se0 and se1 and leave se2 waiting, so StopSE meets a loop, a single play and
  // a queued request at once. Channels are also parted from their clips, not just halted.
  Frames(2);
  sound->StopSE();
  EXPECT_TRUE(sound->seRequestQueue.empty());
  EXPECT_EQ(PlayingEffects(), 0);
  for (int i = 0; i < SoundManager::cNumChannel; ++i)
    EXPECT_EQ(sound->SeSource(i)->clip(), nullptr);
  Frames(1);
  EXPECT_EQ(PlayingEffects(), 0);
}

// Unlike the Stop calls, these two touch the queues alone: se0 and v0 go on, and the frame
// afterwards starts nothing new.
TEST_F(SoundChannelsTest, ClearingTheQueuesLeavesWhatPlays) {
  sound->PlaySE("se0", true);
  sound->PlayVOICE("v0");
  Frames(1);
  sound->PlaySE("se1", false);
  sound->PlayVOICE("v1");
  sound->ClearAllSeReset();
  sound->ClearAllVoiceReset();
  EXPECT_TRUE(sound->seRequestQueue.empty());
  EXPECT_TRUE(sound->voiceRequestQueue.empty());
  Frames(1);
  EXPECT_EQ(PlayingEffects(), 1);
  EXPECT_EQ(PlayingVoices(), 1);
  EXPECT_EQ(sound->SeSource(0)->clip()->name(), "se0");
}

// Valid indexes run from 0 to 16 for effects and 0 to 1 for voices. The range is checked when a
// request is started, not when it is queued, so the queue size counts bad indexes as well.
TEST_F(SoundChannelsTest, IndexesOutOfRangeQueueButAreDroppedWhenStarted) {
  sound->PlaySE(17, false);
  sound->PlaySE(-1, false);
  sound->PlayVOICE(2);
  EXPECT_EQ(sound->seRequestQueue.size(), 2u);
  Frames(2);
  EXPECT_TRUE(sound->seRequestQueue.empty());
  EXPECT_TRUE(sound->voiceRequestQueue.empty());
  EXPECT_EQ(PlayingEffects(), 0);
  EXPECT_EQ(PlayingVoices(), 0);
  sound->PlaySE(16, false);  // the last valid index plays
  Frames(1);
  // The effect lands on channel 0, so the dropped requests used up no channel.
  EXPECT_EQ(sound->SeSource(0)->clip(), effects()[16]);
}

// The fields are plain settings that the next frame passes on to the sources. Nothing plays here,
// so idle channels get the level too.
TEST_F(SoundChannelsTest, VolumesReachEveryChannelEachFrame) {
  sound->volume.se = 0.5f;
  sound->volume.voice = 0.25f;
  Frames(1);
  for (int i = 0; i < SoundManager::cNumChannel; ++i) {
    EXPECT_FLOAT_EQ(sound->SeSource(i)->volume(), 0.5f);
    EXPECT_FLOAT_EQ(sound->VoiceSource(i)->volume(), 0.25f);
  }
}

}  // namespace
}  // namespace tobble::testing
