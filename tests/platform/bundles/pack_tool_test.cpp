// tobble-pack as a studio runs it: what it refuses (status 1, one line, nothing written) and
// what it packs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.h"
#include "support/wav.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

std::string Wav() {
  std::vector<int16_t> samples(4410);
  // A saw wave from -5000 to 4900, 0.1 s long at 44100 Hz. The subtraction is done in size_t and
  // wraps for the first 50 steps of each period; the cast to int16_t brings back the negative
  // value.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i % 100) * 100 - 5000);
  const auto bytes = MakeWav(samples, 44100);
  return std::string(bytes.begin(), bytes.end());
}

struct PackCase {
  std::string name;
  std::map<std::string, std::string> files;  // path below the source -> bytes; none: no folder
  bool source_exists = true;
  int status = 1;
  std::string said;  // how stderr's line starts for a refusal; on stdout when packed
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter;
// without it, the struct would be dumped as raw bytes.
void PrintTo(const PackCase& c, std::ostream* out) {
  *out << c.name;
}

class PackTool : public ::testing::TestWithParam<PackCase> {
 protected:
  TempDir dir;
};

TEST_P(PackTool, RefusesMistakesWithOneLineAndPacksTheRest) {
  const PackCase& c = GetParam();
  const fs::path source = dir / "src";
  const fs::path output = dir / "out" / "Android";
  // Made even when the case has no files, which is what separates an empty source from a missing
  // one. A case with source_exists false must list no files, as writing them would create the
  // folder.
  if (c.source_exists) fs::create_directories(source);
  for (const auto& [path, bytes] : c.files) WriteFile(source / path, bytes);

  const ProgramRun run = RunProgram(
      {(BinaryDir() / "tools/pack/tobble-pack").string(), source.string(), output.string()});
  // The exit code is looked at only once the program is known to have ended by exiting.
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.code, c.status) << run.out << run.err;
  if (c.status == 0) {
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(output / "Android"));
    return;
  }
  // One line that starts with what is wrong ("SRC": the source folder).
  std::string said = c.said;
  // The temporary folder's path is not known when the table of cases is built, so "SRC" stands in
  // for it. rfind with position 0 tests whether the text starts with it.
  if (said.rfind("SRC", 0) == 0) said.replace(0, 3, source.string());
  EXPECT_EQ(run.err.rfind("tobble-pack: " + said, 0), 0u) << run.err;
  // Exactly one newline: the message must end its line, and nothing may follow it.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_FALSE(fs::exists(output)) << "a refusal writes nothing";
}

const std::string kNotAudio = "these bytes are no sound";
// Starts with the capture pattern of an Ogg page, so it is taken for Ogg and refused as a bad
// page, unlike kNotAudio, which is refused as neither format.
const std::string kBadOgg = "OggS" + std::string(40, 'x');
const std::string kBadWav = "RIFF\x24\0\0\0WAVEfmt " + std::string(28, '\x7f');

// A clip's group is the second folder of its path, and clip names must be unique in a group:
// audio/voice and extra/voice are two bundles but one group, so "cheer" clashes, while "pop" in se
// and in voice does not. A clash names both files in sorted order, so the expected text does not
// depend on how folders are listed. The function at the end makes each case's name part of its
// test name, so the names must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Pack, PackTool,
    ::testing::Values(
        PackCase{"MissingSource", {}, false, 1, "SRC is not a folder"},
        PackCase{"EmptySource",
                 {},
                 true,
                 1,
                 "SRC holds no bundle folder: each file goes two folders down, as in "
                 "audio/se/pop.ogg"},
        PackCase{"OnlyFilesOutsideBundles",
                 {{"readme.txt", "x"}, {"audio/pop.wav", Wav()}},
                 true,
                 1,
                 "SRC holds no bundle folder: each file goes two folders down, as in "
                 "audio/se/pop.ogg"},
        PackCase{"SameClipNameTwoExtensions",
                 {{"audio/se/pop.ogg", Wav()}, {"audio/se/pop.wav", Wav()}},
                 true,
                 1,
                 "audio/se/pop.ogg and audio/se/pop.wav make the same clip name 'pop' in group "
                 "se; rename one"},
        PackCase{"SameClipNameInASubfolder",
                 {{"audio/se/pop.wav", Wav()}, {"audio/se/loud/pop.wav", Wav()}},
                 true,
                 1,
                 "audio/se/loud/pop.wav and audio/se/pop.wav make the same clip name 'pop' in "
                 "group se; rename one"},
        PackCase{"SameClipNameInTwoBundlesOfAGroup",
                 {{"audio/voice/cheer.wav", Wav()}, {"extra/voice/cheer.wav", Wav()}},
                 true,
                 1,
                 "audio/voice/cheer.wav and extra/voice/cheer.wav make the same clip name "
                 "'cheer' in group voice; rename one"},
        PackCase{"NotAudio",
                 {{"audio/se/pop.ogg", kNotAudio}, {"audio/se/tap.wav", Wav()}},
                 true,
                 1,
                 "audio/se/pop.ogg: does not decode as audio: neither OGG Vorbis nor WAV"},
        PackCase{"BrokenOgg",
                 {{"audio/bgm/title.ogg", kBadOgg}},
                 true,
                 1,
                 "audio/bgm/title.ogg: does not decode as audio: bad Ogg page"},
        PackCase{"BrokenWav",
                 {{"audio/se/tap.wav", kBadWav}},
                 true,
                 1,
                 "audio/se/tap.wav: does not decode as audio: "},
        PackCase{"OneNameInTwoGroupsIsFine",
                 {{"audio/se/pop.wav", Wav()}, {"audio/voice/pop.wav", Wav()}},
                 true,
                 0,
                 "manifest  2 bundles"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tobble::testing
