/*
 * Checks what becomes of encoded bytes handed to AudioClip::FromBytes. A table of sound and
 * damaged files runs with the mixer closed and open, since a clip must be accepted or refused
 * alike in both states. Two further tests follow accepted clips: a WAV effect decoded into one
 * kept chunk, and an Ogg that stays compressed and is opened anew for each play. The audio device
 * is shared by the whole process, so the fixtures shut it down before and after each test.
 */
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_device.h"
#include "support/test_support.h"
#include "test_clips.h"

namespace tobble::testing {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

std::vector<uint8_t> OggTone() {
  return Bytes(ReadFile(BinaryDir() / "tests" / "platform" / "audio" / "tone.ogg"));
}

// The bytes come from a function so that files are read when a case runs, not while the suite is
// being registered. The name also becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct ClipCase {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
  bool decodes;
};

std::vector<ClipCase> Cases() {
  return {
      {"wav", [] { return ToneWav(0.1); }, true},
      {"ogg", OggTone, true},
      {"empty", [] { return std::vector<uint8_t>{}; }, false},
      {"garbage", [] { return Bytes(std::string(2000, '\x5a')); }, false},
      {"wav_header_only",
       [] {
         // Twelve bytes hold just the RIFF tag, the size and the WAVE tag: no format and no
         // samples.
         auto b = ToneWav(0.1);
         b.resize(12);
         return b;
       },
       false},
      {"wav_unknown_encoding",
       [] {
         auto b = ToneWav(0.1);
         b[20] = 0x34;  // format tag 0x1234
         b[21] = 0x12;
         return b;
       },
       false},
      {"ogg_truncated",
       [] {
         auto b = OggTone();
         b.resize(b.size() / 2);
         return b;
       },
       false},
      {"ogg_flipped_byte",
       [] {
         // One bit changes and the length stays the same, so only a look at the contents, such as
         // Ogg's page checksum, can tell.
         auto b = OggTone();
         b[b.size() / 2] ^= 0x40;
         return b;
       },
       false},
      {"ogg_not_vorbis",
       [] {
         // The first page has a 27-byte header and one byte of segment table, so its packet starts
         // at 28 and the 'v' is at 29.
         auto b = OggTone();
         b[29] = 'V';  // "\x01vorbis" -> "\x01Vorbis" in the first packet
         return b;
       },
       false},
  };
}

// Every case with the mixer closed (only the container is checked) and open (its decoder too).
class ClipFromBytes : public ::testing::TestWithParam<std::tuple<ClipCase, bool>> {
 protected:
  void SetUp() override {
    UseDiskAudio("/dev/null");
    AudioDevice::Shutdown();
    if (std::get<1>(GetParam())) {
      ASSERT_TRUE(AudioDevice::Open());
    }
  }
  void TearDown() override { AudioDevice::Shutdown(); }
};

TEST_P(ClipFromBytes, KeepsDecodableClipsAndNamesTheOthersOnce) {
  const ClipCase& c = std::get<0>(GetParam());
  const std::string asset = std::string("se_") + c.name;
  // Capturing starts before the clip is made, so the refusal's one line is caught.
  LogCapture log;
  auto clip = AudioClip::FromBytes(asset, c.bytes());
  if (c.decodes) {
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->name(), asset);
    EXPECT_TRUE(log.Lines().empty());
  } else {
    EXPECT_EQ(clip, nullptr);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Count(asset), 1);
  }
}

// Nine cases times two mixer states make 18 tests, with names such as "wav_mixer_open".
INSTANTIATE_TEST_SUITE_P(AllFormats, ClipFromBytes,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_mixer_open" : "_mixer_closed");
                         });

class ClipDecoding : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDiskAudio("/dev/null");
    AudioDevice::Shutdown();
  }
  void TearDown() override { AudioDevice::Shutdown(); }
};

TEST_F(ClipDecoding, EffectSamplesAreDecodedOnceWhenTheMixerIsOpen) {
  const size_t frames = 4400;  // 44 periods of 100
  auto clip =
      AudioClip::FromBytes("tone", MakeWav(CosineSamples(100, int(frames / 100), 8000), 44100));
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->Chunk(), nullptr);  // nothing to decode into while closed
  EXPECT_FALSE(clip->IsDecoded());
  ASSERT_TRUE(AudioDevice::Open());
  Mix_Chunk* chunk = clip->Chunk();
  ASSERT_NE(chunk, nullptr);
  // The same pointer again shows that the second call did not decode anew.
  EXPECT_EQ(clip->Chunk(), chunk);
  // Mono 44.1 kHz becomes the device's stereo 16-bit at the same rate, sample for sample.
  EXPECT_EQ(chunk->alen, frames * 2 * sizeof(int16_t));
  // Left and right alternate, so frame n starts at index 2 * n. A period is 100 frames: the cosine
  // is at its peak at 0, at zero at 25 and at its lowest at 50.
  auto* samples = reinterpret_cast<const int16_t*>(chunk->abuf);
  EXPECT_EQ(samples[0], 8000);
  EXPECT_EQ(samples[1], 8000);
  EXPECT_EQ(samples[2 * 25], 0);  // a quarter period in
  EXPECT_EQ(samples[2 * 50], -8000);
}

TEST_F(ClipDecoding, MusicStaysCompressedAndOpensAStreamPerPlay) {
  auto bytes = OggTone();
  auto clip = AudioClip::FromBytes("bgm", bytes);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->format(), AudioClip::Format::OggVorbis);
  EXPECT_EQ(clip->bytes(), bytes);
  EXPECT_EQ(clip->OpenMusic(), nullptr);
  ASSERT_TRUE(AudioDevice::Open());
  Mix_Music* a = clip->OpenMusic();
  Mix_Music* b = clip->OpenMusic();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(Mix_GetMusicType(a), MUS_OGG);
  // Each stream belongs to the caller and is freed here, while the mixer is still open; TearDown
  // closes it.
  Mix_FreeMusic(a);
  Mix_FreeMusic(b);
}

}  // namespace
}  // namespace tobble::testing
