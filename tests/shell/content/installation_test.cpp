// The content installation against the real local server on an ephemeral port: the paths that
// install.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "content_fixture.h"
#include "installation_fixture.h"
#include "packer.h"
#include "platform/bundles/asset_bundle_manifest.h"
#include "platform/bundles/bundle_cache.h"
#include "platform/bundles/bundle_request.h"
#include "platform/bundles/hash128.h"
#include "platform/preferences.h"
#include "shell/content/asset_bundle_manager.h"
#include "shell/localserver/http_server.h"
#include "support/devserver_fixture.h"

namespace tobble::testing {
namespace {

// One start over untouched folders is followed end to end: the copied files, the unpacked archive,
// the loaded clips, the stored hashes and finally the error log.
TEST_F(InstallationTest, FirstStartCopiesUnpacksLoadsAndReports) {
  LogCapture log;
  StartOutcome out = Start();
  ASSERT_TRUE(out.ended);
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.dialog, 0);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The port is
  // ephemeral, which is why only the text before it and the folder after it are checked.
  EXPECT_EQ(out.url.rfind("http://localhost:", 0), 0u) << out.url;
  EXPECT_NE(out.url.find("/ab/Android"), std::string::npos) << out.url;

  for (const char* file : AssetBundleManager::kPackagedFiles)
    EXPECT_EQ(ReadFile(cache / file), ReadFile(packaged / file)) << file;
  // Archive entries land beneath app in the content root, so the entry css/game.css becomes
  // app/css/game.css. The archive itself is kept in the data folder.
  EXPECT_EQ(ReadFile(cache / "app/css/game.css"), "body{}");
  EXPECT_EQ(ReadFile(cache / "app/img/logo.txt"), "logo");
  EXPECT_EQ(ReadFile(data / "res.zip"), ReadFile(packaged / "res.zip"));

  // Lists in manifest order, each bundle's clips in asset order; English takes "voice".
  EXPECT_EQ(out.bgm, (Names{"play", "title"}));
  EXPECT_EQ(out.se, (Names{"bonus", "pop", "tap"}));
  EXPECT_EQ(out.voice, (Names{"cheer_en"}));
  EXPECT_EQ(out.references.size(), 4u);  // the manifest and three bundles

  // Each loaded bundle leaves its hash in the preferences, with the bundle name as the key.
  for (const char* bundle : {"audio/bgm", "audio/se", "audio/voice"})
    EXPECT_EQ(Stored(data, bundle), PackagedHash(bundle)) << bundle;
  // The Korean voice was not loaded for this language, so no hash may be recorded for it.
  EXPECT_EQ(Stored(data, "audio/voice_ko_kr"), "");
  // The scene's GameController is there for its content server address only; its boot needs
  // objects this scene leaves out, and it says so.
  std::vector<std::string> errors;
  for (const auto& e : log.Errors())
    if (e.rfind("GameController:", 0) != 0) errors.push_back(e);
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(InstallationTest, LaterStartCopiesNothingAndPausesOneFramePerFile) {
  ASSERT_EQ(Start().reported, kReported);
  // Content root copies changed since: a later start of the same app must keep them, and not
  // unpack again.
  WriteFile(cache / "app/index.html", "kept page");
  // Only the unpacked file goes; the archive's stamp beneath app stays. The stamp decides whether
  // to unpack, so this single loss must not bring the file back.
  fs::remove(cache / "app/img/logo.txt");

  // With no bundles asked for, the audio stage adds no ticks, and the count below covers the file
  // stage alone.
  StartOutcome out = Start({.bundles = 0});
  ASSERT_TRUE(out.ended);
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.ticks, 9);  // nine single-frame pauses, then the report
  EXPECT_EQ(ReadFile(cache / "app/index.html"), "kept page");
  EXPECT_FALSE(fs::exists(cache / "app/img/logo.txt"));

  // A third start, now with audio, shows that skipping the copies still leaves bundles that load.
  StartOutcome audio = Start();
  EXPECT_EQ(audio.reported, kReported);
  EXPECT_EQ(audio.se, (Names{"bonus", "pop", "tap"}));
  EXPECT_EQ(audio.dialog, 0);
}

// The next packaged file is read while the one before it is copied; one that reached the
// content root meanwhile is still kept.
TEST_F(InstallationTest, AFileThatArrivesWhileTheOneBeforeIsCopiedIsKept) {
  // The hook acts in the window where the page has arrived and the script has not. Its own write
  // ends that window, so it writes once. It relies on index.html being installed before
  // game.min.js.
  StartOutcome out = Start({.after_tick = [this](Engine&, AssetBundleManager&) {
    if (fs::exists(cache / "app/index.html") && !fs::exists(cache / "app/game.min.js"))
      WriteFile(cache / "app/game.min.js", "kept script");
  }});
  ASSERT_EQ(out.reported, kReported);
  // The hook's text differs from the packaged script, so copying the packaged bytes over it would
  // show here. The files checked next prove that the rest was still copied normally.
  EXPECT_EQ(ReadFile(cache / "app/game.min.js"), "kept script");
  EXPECT_EQ(ReadFile(cache / "app/index.html"), ReadFile(packaged / "app/index.html"));
  EXPECT_EQ(ReadFile(cache / "ab/Android/Android/audio/se"),
            ReadFile(packaged / "ab/Android/Android/audio/se"));
}

// One way of losing content. The name becomes the suffix of the test name, so it may hold only
// letters, digits and underscores. The cache path is passed in because the parameters are built
// before a fixture object exists.
struct LostContent {
  const char* name;
  std::function<void(const fs::path& cache)> lose;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const LostContent& c, std::ostream* out) {
  *out << c.name;
}

// ContentTest already brings the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class LostContentTest : public ContentTest, public ::testing::WithParamInterface<LostContent> {};

// The content root is the system's cache, which users and clean-up tools empty: whatever it
// lost of the installation comes back at the next start, while the data folder keeps its own.
TEST_P(LostContentTest, IsInstalledAgainAtTheNextStart) {
  ASSERT_EQ(Start().reported, kReported);
  // Read before the loss, so the later comparison shows that the data folder's copy came through
  // the reinstallation with the same bytes.
  const std::string archive_copy = ReadFile(data / "res.zip");
  GetParam().lose(cache);
  LogCapture log;
  StartOutcome out = Start();
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.dialog, 0);
  for (const char* file : AssetBundleManager::kPackagedFiles)
    EXPECT_TRUE(fs::exists(cache / file)) << file;
  EXPECT_EQ(ReadFile(cache / "app/css/game.css"), "body{}");
  EXPECT_EQ(ReadFile(cache / "app/img/logo.txt"), "logo");
  EXPECT_EQ(ReadFile(data / "res.zip"), archive_copy);
  EXPECT_EQ(out.bgm, (Names{"play", "title"}));
  // The message for a skipped unpacking has "already" in the middle and does not contain this
  // text, so the two outcomes cannot be mistaken for each other.
  EXPECT_TRUE(log.Contains("the archive unpacked"));

  // Once back, the next start leaves it alone.
  LogCapture again;
  EXPECT_EQ(Start().reported, kReported);
  EXPECT_TRUE(again.Contains("the archive already unpacked"));
}

INSTANTIATE_TEST_SUITE_P(
    Losses, LostContentTest,
    ::testing::Values(LostContent{"Emptied",
                                  [](const fs::path& cache) {
                                    // Empties the root but keeps the directory itself; the next
                                    // case removes the directory too, so the installation has to
                                    // create it again.
                                    for (const auto& e : fs::directory_iterator(cache))
                                      fs::remove_all(e.path());
                                  }},
                      LostContent{"Removed", [](const fs::path& cache) { fs::remove_all(cache); }},
                      LostContent{"AppFolderGone",
                                  [](const fs::path& cache) { fs::remove_all(cache / "app"); }},
                      // A content root restored from another install: another archive's stamp.
                      LostContent{"OtherInstallsContent",
                                  [](const fs::path& cache) {
                                    // The page files stay, so only the foreign stamp can cause the
                                    // unpacking that restores game.css. Compare the later-start
                                    // test, where the stamp still matches and a deleted archive
                                    // file stays away.
                                    fs::remove(cache / "app/css/game.css");
                                    WriteFile(cache / "app/.unpacked-content.sha256", "0123\n");
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallationTest, ArchiveEntriesReplaceThePageFiles) {
  // Both names also exist among the packaged page files. Entry index.html and packaged file
  // app/index.html share one target, app/index.html in the content root, and the archive's version
  // must win there.
  WriteZip(packaged / "res.zip", {{"index.html", {'z', 'i', 'p'}}, {"game.min.js", {'j', 's'}}});
  ASSERT_EQ(Start().reported, kReported);
  EXPECT_EQ(ReadFile(cache / "app/index.html"), "zip");
  EXPECT_EQ(ReadFile(cache / "app/game.min.js"), "js");
}

TEST_F(InstallationTest, ListedResourcesBecomeEmptyFilesAndNothingElseChanges) {
  // The path ../outside.txt, taken from the app folder, leads exactly here, so an unrefused path
  // would empty this file.
  WriteFile(cache / "outside.txt", "stays");
  LogCapture log;
  StartOutcome out =
      Start({.resources = {"css/game.css", "missing.js", "../outside.txt", "/abs.txt"}});
  EXPECT_EQ(out.reported, kReported);
  // An assertion rather than an expectation, because file_size on the next line throws when the
  // file is absent.
  ASSERT_TRUE(fs::exists(cache / "app/css/game.css"));
  EXPECT_EQ(fs::file_size(cache / "app/css/game.css"), 0u);
  EXPECT_EQ(ReadFile(cache / "app/img/logo.txt"), "logo");
  // Emptying applies to files that exist; a listed name with no file must not create one.
  EXPECT_FALSE(fs::exists(cache / "app/missing.js"));
  EXPECT_EQ(ReadFile(cache / "outside.txt"), "stays");
  // Existence is tested first, since file_size throws for a missing file. A machine that happens
  // to have a non-empty /abs.txt still passes.
  EXPECT_FALSE(fs::exists("/abs.txt") && fs::file_size("/abs.txt") == 0);
  EXPECT_TRUE(log.Contains("resource path refused: ../outside.txt"));
  EXPECT_TRUE(log.Contains("resource path refused: /abs.txt"));
}

TEST_F(InstallationTest, NoManifestsMeansNoAudioRequestAndStillAReport) {
  // Without a listener any request would fail; with no manifest to load none is made.
  StartOutcome out = Start({.bundles = 0, .with_server = false});
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.dialog, 0);
  // Not even a manifest may be referenced. The file stage is independent of this, so the archive
  // copy below must still be there.
  EXPECT_TRUE(out.references.empty());
  EXPECT_TRUE(out.bgm.empty() && out.se.empty() && out.voice.empty());
  EXPECT_TRUE(fs::exists(data / "res.zip"));
}

struct LocaleCase {
  Locale locale;
  const char* voice_bundle;
  const char* clip;
};

class LocaleTest : public ContentTest, public ::testing::WithParamInterface<LocaleCase> {};

// Each case checks both sides: the expected voice bundle was loaded and its hash stored, and the
// other three left neither a reference nor a hash.
TEST_P(LocaleTest, LoadsTheVoiceGroupOfTheLanguageOnly) {
  StartOutcome out = Start({.locale = GetParam().locale});
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.voice, Names{GetParam().clip});
  EXPECT_EQ(out.bgm.size(), 2u);
  EXPECT_EQ(out.se.size(), 3u);
  for (const char* group : {"voice", "voice_ko_kr", "voice_zh_cn", "voice_zh_tw"}) {
    std::string name = std::string("audio/") + group;
    // The keys are full URLs, so names are compared at their end. A plain search for audio/voice
    // would also hit audio/voice_ko_kr, while the suffix test does not. The size check comes first
    // because the unsigned subtraction would wrap for a key shorter than the name.
    bool loaded = std::any_of(out.references.begin(), out.references.end(), [&](const auto& key) {
      return key.size() >= name.size() &&
             key.compare(key.size() - name.size(), name.size(), name) == 0;
    });
    EXPECT_EQ(loaded, name == GetParam().voice_bundle) << name;
    EXPECT_EQ(Stored(data, name).empty(), name != GetParam().voice_bundle) << name;
  }
}

// Korean and the two Chinese locales have a voice group of their own; Japanese, English,
// Vietnamese and None share the common one and therefore expect the same clip.
INSTANTIATE_TEST_SUITE_P(
    Languages, LocaleTest,
    ::testing::Values(LocaleCase{Locale::KO_KR, "audio/voice_ko_kr", "cheer_ko"},
                      LocaleCase{Locale::JA_JP, "audio/voice", "cheer_en"},
                      LocaleCase{Locale::EN_US, "audio/voice", "cheer_en"},
                      LocaleCase{Locale::VI_VN, "audio/voice", "cheer_en"},
                      LocaleCase{Locale::None, "audio/voice", "cheer_en"},
                      LocaleCase{Locale::ZH_CN, "audio/voice_zh_cn", "cheer_cn"},
                      LocaleCase{Locale::ZH_TW, "audio/voice_zh_tw", "cheer_tw"}));

// Voice as a game ships it: one common bundle, and a bundle of its own for some languages.
struct VoiceCase {
  const char* name;
  Locale locale;
  // Kept apart from the locale because a language can lack a Locale value here: the French cases
  // pass EN_US with "fr-fr", and their voice bundle is named after the language,
  // audio/voice_fr_fr.
  const char* language;
  std::vector<const char*> own_voices;  // languages' bundles packed beside audio/voice
  const char* clip;                     // the voice clip loaded
  const char* fallback;                 // in the one language line, or "" for no line
};
void PrintTo(const VoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class VoiceFallbackTest : public ContentTest, public ::testing::WithParamInterface<VoiceCase> {
 protected:
  // Packs the common voice and the named languages' own voice bundles only.
  void Repack(const std::vector<const char*>& own_voices) {
    // The fixture's own language voices go first, so that only the common voice and the groups
    // named by the case get packed.
    for (const char* group : {"voice_ko_kr", "voice_zh_cn", "voice_zh_tw"})
      fs::remove_all(audio_source / "audio" / group);
    for (const char* group : own_voices) {
      auto wav = Wav(20);
      // The clip is named after its group, for example cheer_voice_ko_kr, so a loaded clip tells
      // which bundle it came from and cannot be confused with the fixture's cheer_ko.
      WriteFile(audio_source / "audio" / group / (std::string("cheer_") + group + ".wav"),
                std::string(wav.begin(), wav.end()));
    }
    // The old output is removed before packing so that no bundle of a dropped language is left
    // beside the new ones. Call this before Start, which installs from this folder.
    fs::remove_all(PackagedBundles());
    pack::PackBundles(audio_source, PackagedBundles());
  }
};

TEST_P(VoiceFallbackTest, ALanguageWithoutItsOwnVoiceHearsTheCommonOneAndSaysSoOnce) {
  const VoiceCase& c = GetParam();
  Repack(c.own_voices);
  LogCapture log;
  StartOutcome out = Start({.locale = c.locale, .language = c.language});
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.dialog, 0);
  EXPECT_EQ(out.voice, Names{c.clip});
  // A language without a voice bundle is an ordinary case and must not be logged as a missing
  // packaged file.
  EXPECT_EQ(log.Count("packaged file missing"), 0) << ::testing::PrintToString(log.Lines());
  const int lines = log.Count(std::string("language ") + c.language + ":");
  if (*c.fallback == '\0') {
    EXPECT_EQ(lines, 0) << ::testing::PrintToString(log.Lines());
  } else {
    // Two counts are needed: one line in total for the language, and the expected text in one
    // line. For French without a voice, the dialog and voice remarks must therefore share a single
    // line.
    EXPECT_EQ(lines, 1) << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(log.Count(c.fallback), 1) << ::testing::PrintToString(log.Lines());
  }
}

// The cases cover a known language with and without its own voice, French with neither texts nor
// voice, French given a voice purely by adding a bundle, and English, which must log nothing.
INSTANTIATE_TEST_SUITE_P(
    Languages, VoiceFallbackTest,
    ::testing::Values(
        VoiceCase{"KoreanCommonVoiceOnly",
                  Locale::KO_KR,
                  "ko-kr",
                  {},
                  "cheer_en",
                  "no voice bundle audio/voice_ko_kr, audio/voice played"},
        VoiceCase{"SimplifiedChineseCommonVoiceOnly",
                  Locale::ZH_CN,
                  "zh-cn",
                  {},
                  "cheer_en",
                  "no voice bundle audio/voice_zh_cn, audio/voice played"},
        VoiceCase{"TraditionalChineseCommonVoiceOnly",
                  Locale::ZH_TW,
                  "zh-tw",
                  {},
                  "cheer_en",
                  "no voice bundle audio/voice_zh_tw, audio/voice played"},
        VoiceCase{"KoreanOwnVoice",
                  Locale::KO_KR,
                  "ko-kr",
                  {"voice_ko_kr"},
                  "cheer_voice_ko_kr",
                  "no dialog texts of its own, en-us shown; its own voice bundle"},
        VoiceCase{"FrenchFallsBackToBoth",
                  Locale::EN_US,
                  "fr-fr",
                  {"voice_ko_kr"},
                  "cheer_en",
                  "no dialog texts of its own, en-us shown; no voice bundle audio/voice_fr_fr, "
                  "audio/voice played"},
        VoiceCase{"FrenchAddedAsData",
                  Locale::EN_US,
                  "fr-fr",
                  {"voice_fr_fr"},
                  "cheer_voice_fr_fr",
                  "its own voice bundle"},
        VoiceCase{"EnglishNeedsNoLine", Locale::EN_US, "en-us", {}, "cheer_en", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class BundleCacheUseTest : public ContentTest {
 protected:
  // A newer se bundle with another clip, and a manifest naming its hash, in the content root.
  void PublishNewerSe() {
    auto wav = Wav(42);
    WriteFile(dir / "newer/audio/se/pop2.wav", std::string(wav.begin(), wav.end()));
    // The bgm and voice sources are copied unchanged, so in the new manifest only the se bundle
    // should differ from the installed set.
    fs::copy(audio_source / "audio/bgm", dir / "newer/audio/bgm");
    fs::copy(audio_source / "audio/voice", dir / "newer/audio/voice");
    pack::PackBundles(dir / "newer", dir / "newer-out/Android");
    // Only the manifest and the se bundle are replaced, and they belong together: the manifest
    // names the hash of this very bundle. Overwriting is required because an earlier start has
    // already installed both, so call this after a first Start.
    for (const char* f : {"Android", "audio/se"})
      fs::copy_file(dir / "newer-out/Android" / f, CachedBundles() / f,
                    fs::copy_options::overwrite_existing);
  }
};

// The inode and modification time of a file: what a store of it would change.
std::pair<ino_t, int64_t> Identity(const fs::path& file) {
  // Zero-initialised, so a failed stat gives a pair of zeros instead of indeterminate values.
  struct stat st {};
  ::stat(file.c_str(), &st);
  // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns give 2000000005, and two
  // stores within one second can still be told apart. The cast comes before the multiplication to
  // keep it in 64 bits.
  return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Reads the expected hash straight from a manifest bundle: the manifest is an asset inside the
// bundle, and its text is parsed for the named entry. The file must be a readable manifest bundle,
// as the results are dereferenced directly.
std::string HashIn(const fs::path& manifest_bundle, const std::string& bundle) {
  std::string bytes = ReadFile(manifest_bundle);
  auto b = AssetBundle::FromBytes("m", {bytes.begin(), bytes.end()});
  auto text = b->LoadAssetBytes(AssetBundleManifest::kAssetName);
  return AssetBundleManifest::Parse(std::string(text->begin(), text->end()))
      .GetAssetBundleHash(bundle)
      .ToString();
}

TEST_F(BundleCacheUseTest, ANewerManifestsHashReplacesTheStoredOneAndItsOldCopy) {
  StartOutcome first = Start();
  ASSERT_EQ(first.reported, kReported);
  const std::string first_hash = Stored(data, "audio/se");
  const BundleCache bundle_cache = BundleCache::Current();
  // The names are built from the first start's URL and reused after the second, so the checks
  // below need both starts to map a bundle to the same cache name.
  const std::string se = AssetBundleRequest::CacheNameOf(first.url + "/Android/audio/se");
  const std::string bgm = AssetBundleRequest::CacheNameOf(first.url + "/Android/audio/bgm");
  // The copies of one bundle share a folder, with one file per hash named after that hash. The
  // parent path drops the placeholder hash, and the listing then shows which versions are kept.
  auto kept = [&](const std::string& name) {
    return FilesBeneath(bundle_cache.PathFor(name, {}).parent_path());
  };
  // The stored hash is looked up on each call, so the result describes whichever copy is current
  // at that moment.
  auto bgm_copy = [&] {
    return Identity(bundle_cache.PathFor(bgm, *Hash128::Parse(Stored(data, "audio/bgm"))));
  };
  ASSERT_EQ(kept(se), Names{first_hash});
  // Taken before the update, to compare with the same copy afterwards.
  const auto bgm_before = bgm_copy();
  PublishNewerSe();

  LogCapture log;
  StartOutcome updated = Start();
  EXPECT_EQ(updated.dialog, 0);
  // The newer bundle holds this one clip, so any of the three earlier names would mean that the
  // old copy was used.
  EXPECT_EQ(updated.se, Names{"pop2"});
  const std::string new_hash = Stored(data, "audio/se");
  EXPECT_NE(new_hash, first_hash);
  EXPECT_EQ(new_hash, HashIn(CachedBundles() / "Android", "audio/se"));
  // Exactly one file remains: the new copy is in and the one under the first hash is gone.
  EXPECT_EQ(kept(se), Names{new_hash});
  EXPECT_TRUE(log.Contains("the manifest names another hash for audio/se: loading it"));
  // The unchanged bundle came from the cache: its copy was neither fetched nor stored again.
  EXPECT_EQ(updated.bgm, (Names{"play", "title"}));
  EXPECT_FALSE(log.Contains("another hash for audio/bgm"));
  // Same inode and same time: the bgm copy was not even rewritten with identical bytes.
  EXPECT_EQ(bgm_copy(), bgm_before);

  // From then on the new copy is the one the cache answers with.
  WriteFile(CachedBundles() / "audio/se", "damaged, but never read again");
  StartOutcome later = Start();
  EXPECT_EQ(later.dialog, 0);
  EXPECT_EQ(later.se, Names{"pop2"});
}

TEST_F(BundleCacheUseTest, ANewHashThatFailsToLoadKeepsTheOldOne) {
  StartOutcome first = Start();
  ASSERT_EQ(first.reported, kReported);
  const std::string first_hash = Stored(data, "audio/se");
  PublishNewerSe();
  // The new manifest stays in place and only its bundle is spoilt, so the start tries the new hash
  // and receives bytes that do not load.
  WriteFile(CachedBundles() / "audio/se", "these bytes are no zip");
  StartOutcome out = Start();
  EXPECT_EQ(out.dialog, 201);
  // The preference may change only after a successful load. Hash and cached copy are checked
  // together, because a stored hash without its copy would leave nothing to serve from the cache.
  EXPECT_EQ(Stored(data, "audio/se"), first_hash);
  EXPECT_TRUE(BundleCache::Current().Contains(
      AssetBundleRequest::CacheNameOf(first.url + "/Android/audio/se"),
      *Hash128::Parse(first_hash)));
}

TEST_F(BundleCacheUseTest, CachedCopyIsServedInsteadOfTheContentRootsFile) {
  ASSERT_EQ(Start().reported, kReported);
  // The manifest is untouched, so its hash still matches the stored one and the cache can answer
  // without reading this file.
  WriteFile(CachedBundles() / "audio/se", "damaged, but never read again");
  StartOutcome cached = Start();
  EXPECT_EQ(cached.dialog, 0);
  EXPECT_EQ(cached.se, (Names{"bonus", "pop", "tap"}));

  // Without the cache the same file is fetched, and it is no bundle.
  fs::remove_all(BundleCache::Current().directory());
  StartOutcome fetched = Start();
  // The same dialog code as for a new hash whose bundle does not load; in both cases the fetched
  // bytes are no bundle.
  EXPECT_EQ(fetched.dialog, 201);
  EXPECT_TRUE(fetched.se.empty());
}

TEST_F(InstallationTest, ManifestNumbersAboveOneComeFromTheContentServer) {
  // The second set is neither packaged nor installed: the local server fetches it from the
  // development server and keeps it in the content root.
  const fs::path served = dir / "served";
  auto wav = Wav(77);
  WriteFile(dir / "second/audio/extra/jingle.wav", std::string(wav.begin(), wav.end()));
  // "extra" is no clip group: the bundle loads, its clip joins no list.
  WriteFile(dir / "second/audio/bgm/encore.wav", std::string(wav.begin(), wav.end()));
  // The folder layout is the same on the server, in the content root and in the URL: ab/Android,
  // the manifest number, then Android. The comparisons below rely on this.
  pack::PackBundles(dir / "second", served / "ab/Android/2/Android");
  DevServerProcess dev({.content = served});
  // Must be set before Start, and the server process has to stay alive until the bundles have been
  // fetched.
  content_server = dev.url() + "/";

  StartOutcome out = Start({.bundles = 2});
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.dialog, 0);
  // The second set's bgm clip follows those of the first: lists are extended in the order of the
  // manifest numbers, not replaced or sorted anew.
  EXPECT_EQ(out.bgm, (Names{"play", "title", "encore"}));
  const std::string base = out.url + "/2/Android/";
  for (const char* key : {"Android", "audio/extra", "audio/bgm"}) {
    EXPECT_NE(std::find(out.references.begin(), out.references.end(), base + key),
              out.references.end())
        << base + key;
    EXPECT_EQ(ReadFile(cache / "ab/Android/2/Android" / key),
              ReadFile(served / "ab/Android/2/Android" / key))
        << key;
  }
  // The last part is the manifest bundle, which has the same name as its folder. Finding it in the
  // server's log proves that the request really reached the development server.
  EXPECT_NE(dev.Log().find("/ab/Android/2/Android/Android"), std::string::npos) << dev.Log();
  EXPECT_FALSE(Stored(data, "audio/extra").empty());
}
TEST_F(InstallationTest, BundleNameWithoutAGroupFolderIsPassedOver) {
  // This file and the altered manifest are put in place before the first start, which keeps files
  // it finds in the content root instead of copying over them.
  WriteFile(CachedBundles() / "loose", "never requested");
  AssetBundleManifest packaged_manifest = [&] {
    std::string bytes = ReadFile(PackagedBundles() / "Android");
    auto b = AssetBundle::FromBytes("m", {bytes.begin(), bytes.end()});
    auto text = b->LoadAssetBytes(AssetBundleManifest::kAssetName);
    return AssetBundleManifest::Parse(std::string(text->begin(), text->end()));
  }();
  auto entries = packaged_manifest.entries();
  // Placed in front, so the start meets it before the real bundles and must carry on past it. No
  // hash check is reached for it, so the hash can be that of any bytes.
  entries.insert(entries.begin(), {"loose", HashOf(std::vector<uint8_t>{2})});
  WriteManifestBundle(CachedBundles() / "Android", AssetBundleManifest(entries));
  LogCapture log;
  StartOutcome out = Start();
  EXPECT_EQ(out.dialog, 0);
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.se.size(), 3u);
  EXPECT_TRUE(log.Contains("without a group part passed over: loose"));
  EXPECT_EQ(Stored(data, "loose"), "");
}

TEST_F(InstallationTest, UnLoadReleasesEveryBundleAndItsClips) {
  StartOutcome out = Start({.inspect = [](AssetBundleManager& manager) {
    // Weak pointers observe the clips without owning them; shared pointers here would keep the
    // clips alive and defeat the check at the end.
    std::vector<std::weak_ptr<AudioClip>> clips;
    for (const auto* list : {&manager.bgmClip(), &manager.seClip(), &manager.voiceClip()})
      for (const auto& c : *list) clips.push_back(c);
    // Two bgm, three se and one voice clip. Without this check an empty list would let the expiry
    // loop pass without testing anything. A failure here leaves only the lambda, not the whole
    // test.
    ASSERT_EQ(clips.size(), 6u);
    manager.UnLoad();
    for (const auto& [key, bundle] : manager.assetBundleReference)
      EXPECT_FALSE(bundle->loaded()) << key;
    // UnLoad releases the contents but keeps the entries: the manifest and three bundles are still
    // listed, each marked as not loaded.
    EXPECT_EQ(manager.assetBundleReference.size(), 4u);
    EXPECT_TRUE(manager.bgmClip().empty());
    EXPECT_TRUE(manager.seClip().empty());
    EXPECT_TRUE(manager.voiceClip().empty());
    // Nothing holds the clips any more: their memory is gone.
    for (const auto& c : clips) EXPECT_TRUE(c.expired());
  }});
  EXPECT_EQ(out.reported, kReported);

  // A component that loaded nothing has nothing to release.
  StartOutcome none = Start({.bundles = 0, .inspect = [](AssetBundleManager& manager) {
                               manager.UnLoad();
                               EXPECT_TRUE(manager.assetBundleReference.empty());
                             }});
  EXPECT_EQ(none.reported, kReported);
}

TEST_F(InstallationTest, ReadsOnlyFromAndWritesOnlyIntoItsDirectories) {
  ASSERT_EQ(Start().reported, kReported);
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(dir.path()))
    top.push_back(e.path().filename().string());
  // Directory iteration has no specified order, so the names are sorted before they are compared.
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (Names{"audio", "cache", "data", "packaged"}));
  // The list is exact, so any additional file that an installation leaves in the data folder has
  // to be added here.
  EXPECT_EQ(DataFiles(), (Names{"bundle-cache", "installed-content.sha256", "packaged-files.hashes",
                                "preferences.db", "res.zip"}));
}

}  // namespace
}  // namespace tobble::testing
