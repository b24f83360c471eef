// The bundle format: hashes, bundle archives, manifests, the hash-keyed cache, the packer.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/files/atomic_file.h"
#include "packer.h"
#include "platform/bundles/asset_bundle.h"
#include "platform/bundles/asset_bundle_manifest.h"
#include "platform/bundles/bundle_cache.h"
#include "platform/bundles/bundle_writer.h"
#include "platform/bundles/hash128.h"
#include "support/test_support.h"
#include "support/wav.h"

namespace tobble {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  return Bytes(ReadFile(path));
}

// Lists files and folders alike, one level deep. The directory iterator gives no fixed order, so
// the names are sorted to make them comparable with a literal list.
std::vector<std::string> DirectoryNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Hash128Test, TextFormRoundTripsAndRejectsMalformedText) {
  auto hash = HashOf(Bytes("bundle"));
  std::string text = hash.ToString();
  ASSERT_EQ(text.size(), 32u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Hash128::Parse(text), hash);
  std::string upper = text;
  // std::toupper is undefined for negative values other than EOF, hence the step through unsigned
  // char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Hash128::Parse(upper), hash);

  // The first three have the wrong length (0, 31 and 33 characters). The other three have the
  // right 32 but carry one character that is no hex digit, at the front or at the end, so a check
  // of the length alone would let them through.
  for (std::string bad : {std::string(), text.substr(1), text + "0", "g" + text.substr(1),
                          " " + text.substr(1), text.substr(0, 31) + "-"}) {
    EXPECT_FALSE(Hash128::Parse(bad).has_value()) << "'" << bad << "'";
  }
  // The MD5 of "abc" is the well-known vector.
  EXPECT_EQ(HashOf(Bytes("abc")).ToString(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(BundleContentHashTest, CoversNamesBytesAndOrder) {
  std::vector<BundleAsset> base = {{"assets/bundles/se/a.wav", Bytes("one")},
                                   {"assets/bundles/se/b.wav", Bytes("two")}};
  Hash128 h = BundleContentHash(base);
  EXPECT_EQ(BundleContentHash(base), h);

  auto renamed = base;
  renamed[0].name = "assets/bundles/se/c.wav";
  auto changed = base;
  // Flips the lowest bit of the last byte, which turns "two" into "twn": same length, same names,
  // one bit apart.
  changed[1].bytes.back() ^= 1;
  auto swapped = std::vector<BundleAsset>{base[1], base[0]};
  // Moving bytes from one asset into its name must not collide.
  std::vector<BundleAsset> shifted = {{"assets/bundles/se/a.wavo", Bytes("ne")}, base[1]};
  // In the shifted list, "a.wav" + "one" and "a.wavo" + "ne" join to the same characters, so a
  // hash over plain concatenation would be equal. The hash has to mark where a name ends and its
  // bytes begin.
  for (const auto& other : {renamed, changed, swapped, shifted})
    EXPECT_NE(BundleContentHash(other), h);
}

class BundleFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The list is deliberately not in alphabetical order ("title.ogg" stands before "sub/play.wav"),
  // so a writer or reader that sorted would be noticed. It also covers a nested name and an asset
  // of zero bytes.
  std::vector<BundleAsset> assets = {
      {"assets/bundles/bgm/title.ogg", Bytes(std::string(5000, 't'))},
      {"assets/bundles/bgm/sub/play.wav", Bytes("play bytes")},
      {"assets/bundles/bgm/empty.txt", {}}};
};

TEST_F(BundleFileTest, WrittenBundleOpensWithItsAssetsInOrder) {
  WriteBundle(dir / "bgm", assets);
  auto bundle = AssetBundle::FromBytes("bgm", ReadBytes(dir / "bgm"));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->GetAllAssetNames(), (std::vector<std::string>{"assets/bundles/bgm/title.ogg",
                                                                  "assets/bundles/bgm/sub/play.wav",
                                                                  "assets/bundles/bgm/empty.txt"}));
  for (const auto& a : assets) {
    // The empty asset must come back as a successful result holding no bytes, which is different
    // from the failed result for an unknown name below.
    auto bytes = bundle->LoadAssetBytes(a.name);
    ASSERT_TRUE(bytes) << a.name;
    EXPECT_EQ(*bytes, a.bytes) << a.name;
  }
  std::string error;
  auto none = bundle->LoadAssetBytes("assets/bundles/bgm/none.ogg");
  EXPECT_FALSE(none);
  error = none.error();
  EXPECT_NE(error.find("no asset"), std::string::npos);
  // Only the temporary name's file was renamed into place.
  EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"bgm"});
}

// The two files differ in name only, so this fails if the path a bundle is written to finds its
// way into its bytes.
TEST_F(BundleFileTest, SameAssetsGiveTheSameBytes) {
  WriteBundle(dir / "a", assets);
  WriteBundle(dir / "b", assets);
  EXPECT_EQ(ReadFile(dir / "a"), ReadFile(dir / "b"));
}

// No assets is a valid bundle, not an error: it opens and lists nothing.
TEST_F(BundleFileTest, EmptyBundleOpensWithNoAssets) {
  WriteBundle(dir / "empty", {});
  auto bundle = AssetBundle::FromBytes("empty", ReadBytes(dir / "empty"));
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->GetAllAssetNames().empty());
}

TEST_F(BundleFileTest, DirectoryEntriesAreNoAssets) {
  // An archive made by a common zip tool lists its folders too.
  WriteBundle(dir / "withdirs",
              {{"assets/bundles/se/", {}}, {"assets/bundles/se/pop.wav", Bytes("p")}});
  auto bundle = AssetBundle::FromBytes("withdirs", ReadBytes(dir / "withdirs"));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->GetAllAssetNames(), std::vector<std::string>{"assets/bundles/se/pop.wav"});
}

TEST_F(BundleFileTest, BytesThatAreNoArchiveOpenNoBundle) {
  WriteBundle(dir / "good", assets);
  std::string good = ReadFile(dir / "good");
  // A zip archive keeps its directory at the end, so the half that is cut off takes the list of
  // entries with it. The other inputs are empty, plain text and a run of zero bytes.
  for (std::string bad : {std::string(), std::string("not a zip at all"),
                          good.substr(0, good.size() / 2), std::string(100, '\0')}) {
    std::string error;
    EXPECT_FALSE(AssetBundle::FromBytes("bad", Bytes(bad), &error)) << bad.size();
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(BundleFileTest, CorruptAssetDataIsNotReturned) {
  // A stored (uncompressed) .ogg entry: flipping a byte of its data breaks only its checksum.
  WriteBundle(dir / "bgm", assets);
  std::string bytes = ReadFile(dir / "bgm");
  // A run of 100 't' can be found only because the entry is stored as it is; in compressed data
  // the search would fail and stop the test. Offset 50 lies well inside the 5000 bytes of the
  // title's data, so neither names nor archive records are touched.
  size_t at = bytes.find(std::string(100, 't'));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 50] = 'x';
  auto bundle = AssetBundle::FromBytes("bgm", Bytes(bytes));
  // The bundle still opens: damage to an asset's data shows when that asset is loaded, and the
  // other assets stay readable.
  ASSERT_TRUE(bundle);
  std::string error;
  auto title = bundle->LoadAssetBytes("assets/bundles/bgm/title.ogg");
  EXPECT_FALSE(title);
  error = title.error();
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(bundle->LoadAssetBytes("assets/bundles/bgm/sub/play.wav"));
}

TEST_F(BundleFileTest, UnloadReleasesTheArchiveAndOptionallyItsObjects) {
  WriteBundle(dir / "bgm", assets);
  for (bool with_objects : {false, true}) {
    // Each round opens its own bundle, because an unloaded one has no assets left to give.
    auto bundle = AssetBundle::FromBytes("bgm", ReadBytes(dir / "bgm"));
    ASSERT_TRUE(bundle);
    auto object = std::make_shared<int>(7);
    std::weak_ptr<int> watch = object;
    bundle->KeepLoadedObject(object);
    // With the test's pointer gone, the object lives on only if the bundle's side still holds it,
    // so the weak pointer shows what Unload did.
    object.reset();
    bundle->Unload(with_objects);
    EXPECT_FALSE(bundle->loaded());
    EXPECT_TRUE(bundle->GetAllAssetNames().empty());
    EXPECT_FALSE(bundle->LoadAssetBytes(assets[0].name));
    // Unload(false) leaves the kept object alive and Unload(true) frees it; the archive itself is
    // gone in both rounds.
    EXPECT_EQ(watch.expired(), with_objects);
  }
}

TEST(ManifestTest, JsonRoundTripKeepsOrderAndHashes) {
  // "audio/se" before "audio/bgm" is not sorted order, so the round trip shows that the list's own
  // order is kept.
  AssetBundleManifest manifest(
      {{"audio/se", HashOf(Bytes("se"))}, {"audio/bgm", HashOf(Bytes("bgm"))}});
  auto parsed = AssetBundleManifest::Parse(manifest.ToJson());
  EXPECT_EQ(parsed.GetAllAssetBundles(), (std::vector<std::string>{"audio/se", "audio/bgm"}));
  EXPECT_EQ(parsed.GetAssetBundleHash("audio/bgm"), HashOf(Bytes("bgm")));
  // An unknown bundle name gives the zero hash instead of an error, so a caller has to check
  // IsZero().
  EXPECT_TRUE(parsed.GetAssetBundleHash("audio/none").IsZero());
}

TEST(ManifestTest, MalformedManifestsNameTheirFault) {
  const std::string h(32, 'a');
  struct Case {
    std::string text;
    std::string fault;
  };
  // The cases go from the outside in: the text, the outer list, an entry's type, its name, its
  // hash, and last a name used twice, which only a look across entries can find.
  for (const auto& c : std::vector<Case>{
           {"not json", "not JSON"},
           {"{\"name\":\"audio/se\",\"hash\":\"" + h + "\"}", "not a JSON list"},
           {"[\"audio/se\"]", "not an object"},
           {"[{\"hash\":\"" + h + "\"}]", "has no name"},
           {"[{\"name\":\"audio/se\"}]", "audio/se without a hash"},
           {"[{\"name\":\"audio/se\",\"hash\":12}]", "audio/se without a hash"},
           {"[{\"name\":\"audio/se\",\"hash\":\"abc\"}]", "not 32 hex digits"},
           {"[{\"name\":\"a/b\",\"hash\":\"" + h + "\"},{\"name\":\"a/b\",\"hash\":\"" + h + "\"}]",
            "twice"},
       }) {
    // The message matters as well as the type, so the exception is caught by hand. ADD_FAILURE
    // runs only when Parse returns normally, and an exception of another type would leave the test
    // and fail it.
    try {
      AssetBundleManifest::Parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const AssetBundleManifest::ParseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(AssetBundleManifest::Parse("[]").entries().empty());
}

class BundleCacheTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Has to stay below dir: members are initialized in the order they are declared, and this one
  // builds its path from dir.
  BundleCache cache{dir / "cache"};
  Hash128 h1 = HashOf(Bytes("1"));
  Hash128 h2 = HashOf(Bytes("2"));
};

TEST_F(BundleCacheTest, KeepsTheLatestHashOfEachName) {
  EXPECT_TRUE(cache.Ready());
  EXPECT_FALSE(cache.Load("/ab/audio/se", h1));
  Status stored = cache.Store("/ab/audio/se", h1, Bytes("first"));
  ASSERT_TRUE(stored) << stored.error();
  stored = cache.Store("/ab/audio/bgm", h1, Bytes("music"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(cache.Contains("/ab/audio/se", h1));
  EXPECT_FALSE(cache.Contains("/ab/audio/se", h2));
  EXPECT_EQ(cache.Load("/ab/audio/se", h1), Bytes("first"));

  // A second hash under the same name replaces the first, so the cache holds one copy per name.
  // The entry for "/ab/audio/bgm" uses h1 too and must survive, which shows that the name, not the
  // hash alone, picks what is dropped.
  stored = cache.Store("/ab/audio/se", h2, Bytes("second"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(cache.Load("/ab/audio/se", h2), Bytes("second"));
  EXPECT_FALSE(cache.Contains("/ab/audio/se", h1));
  EXPECT_EQ(cache.Load("/ab/audio/bgm", h1), Bytes("music"));
  // No temporary file is left beside the copies.
  EXPECT_EQ(DirectoryNames(cache.PathFor("/ab/audio/se", h2).parent_path()),
            std::vector<std::string>{h2.ToString()});
}

TEST_F(BundleCacheTest, EveryNameStaysInsideTheCache) {
  // weakly_canonical resolves ".." and links even where the end of the path does not exist yet,
  // which is the case here before Store.
  const fs::path root = fs::weakly_canonical(cache.directory());
  for (std::string name : {"..", "../../etc/passwd", "/abs/path", "", ".", "a/../../b", "%2e%2e"}) {
    fs::path p = fs::weakly_canonical(cache.PathFor(name, h1));
    // The layout is cache folder, name folder, hash file, so two steps up must be the cache folder
    // itself. A name such as ".." used as it stands would resolve to a place outside, and one with
    // slashes would sit deeper.
    EXPECT_EQ(p.parent_path().parent_path(), root) << name;
    Status stored = cache.Store(name, h1, Bytes(name + "!"));
    ASSERT_TRUE(stored) << name << ": " << stored.error();
    EXPECT_EQ(cache.Load(name, h1), Bytes(name + "!")) << name;
  }
  // Nothing was written beside the cache folder.
  EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"cache"});
}

TEST_F(BundleCacheTest, RefusedWriteReportsAndLeavesNothing) {
  // A plain file in place of the folder makes every write below it fail, whatever rights the user
  // running the test has. The last check makes sure the blocking file was not replaced to make
  // room.
  WriteFile(dir / "blocker", "a file where the cache folder should be");
  BundleCache blocked(dir / "blocker");
  EXPECT_FALSE(blocked.Ready());
  Status refused = blocked.Store("/ab/audio/se", h1, Bytes("x"));
  EXPECT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(ReadFile(dir / "blocker"), "a file where the cache folder should be");
}

TEST(AtomicFileTest, ReplacesWholeAndCleansUpOnFailure) {
  TempDir dir;
  // The folder "sub" does not exist yet, so the first write also has to create the parent folder.
  Status written = WriteFileAtomically(dir / "sub/file", Bytes("old"));
  ASSERT_TRUE(written) << written.error();
  written = WriteFileAtomically(dir / "sub/file", Bytes("new content"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(ReadFile(dir / "sub/file"), "new content");
  EXPECT_EQ(DirectoryNames(dir / "sub"), std::vector<std::string>{"file"});

  // A directory in the way: the rename fails, the temporary file goes.
  fs::create_directories(dir / "sub/taken/inner");
  // The target is a folder that is not empty, which a rename cannot replace with a file. The
  // failure therefore comes at the last step, after the temporary file was written, and the
  // listing shows that it was removed.
  Status refused = WriteFileAtomically(dir / "sub/taken", Bytes("x"));
  EXPECT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(DirectoryNames(dir / "sub"), (std::vector<std::string>{"file", "taken"}));
}

class PackerTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path source = dir / "src";
  // The last part of the output path also names the manifest bundle, so the manifest ends up at
  // "Android" inside this folder.
  fs::path output = dir / "out/ab/Android/Android";

  void SetUp() override {
    // A bundle is the first two folders of a path: these files make audio/se and audio/bgm, with
    // extra/loop.ogg inside audio/bgm. readme.txt lies only one folder down and belongs to no
    // bundle. The bytes are not real sound, which PackBundles accepts; the command line tool does
    // not.
    WriteFile(source / "audio/se/pop.wav", "pop");
    WriteFile(source / "audio/se/tap.wav", "tap");
    WriteFile(source / "audio/bgm/title.ogg", "title");
    WriteFile(source / "audio/bgm/extra/loop.ogg", "loop");
    WriteFile(source / "audio/readme.txt", "not in a bundle");
  }
};

TEST_F(PackerTest, BuildsBundlesAndAManifestOfTheirContentHashes) {
  auto result = pack::PackBundles(source, output);
  ASSERT_EQ(result.bundles.size(), 2u);
  EXPECT_EQ(result.skipped, std::vector<std::string>{"audio/readme.txt"});
  EXPECT_EQ(result.manifest, output / "Android");

  auto manifest_bundle = AssetBundle::FromBytes("Android", ReadBytes(output / "Android"));
  ASSERT_TRUE(manifest_bundle);
  // The manifest is itself packed as a bundle, with its JSON as an asset under a fixed name, so it
  // is read through the same two steps as any other asset.
  auto text = manifest_bundle->LoadAssetBytes(AssetBundleManifest::kAssetName);
  ASSERT_TRUE(text);
  auto manifest = AssetBundleManifest::Parse(std::string(text->begin(), text->end()));
  EXPECT_EQ(manifest.GetAllAssetBundles(), (std::vector<std::string>{"audio/bgm", "audio/se"}));

  auto bgm = AssetBundle::FromBytes("bgm", ReadBytes(output / "audio/bgm"));
  ASSERT_TRUE(bgm);
  // The archive names drop the first folder: audio/bgm/extra/loop.ogg becomes
  // assets/bundles/bgm/extra/loop.ogg. The files are listed in sorted order, not in the order they
  // were written above.
  EXPECT_EQ(bgm->GetAllAssetNames(), (std::vector<std::string>{"assets/bundles/bgm/extra/loop.ogg",
                                                               "assets/bundles/bgm/title.ogg"}));
  // The manifest's hash covers the names and bytes of the assets, in this order, and not the bytes
  // of the bundle file on disk.
  EXPECT_EQ(manifest.GetAssetBundleHash("audio/bgm"),
            BundleContentHash({{"assets/bundles/bgm/extra/loop.ogg", Bytes("loop")},
                               {"assets/bundles/bgm/title.ogg", Bytes("title")}}));
  EXPECT_EQ(manifest.GetAssetBundleHash("audio/se"), result.bundles[1].hash);
}

TEST_F(PackerTest, HashFollowsTheContentOnly) {
  auto first = pack::PackBundles(source, output);
  // Same path and same length, so only the content can change the hash.
  WriteFile(source / "audio/se/pop.wav", "POP");
  auto second = pack::PackBundles(source, output);
  // Bundles are listed by name, which puts audio/bgm at index 0 and audio/se at index 1.
  EXPECT_EQ(first.bundles[0].hash, second.bundles[0].hash);  // bgm untouched
  EXPECT_NE(first.bundles[1].hash, second.bundles[1].hash);  // se changed
}

TEST_F(PackerTest, RefusesAManifestNameThatABundleWouldShadow) {
  // This would make a bundle Android/se, whose folder "Android" in the output needs the very path
  // where the manifest file goes.
  WriteFile(source / "Android/se/pop.wav", "pop");
  EXPECT_THROW(pack::PackBundles(source, output), std::runtime_error);
  EXPECT_THROW(pack::PackBundles(dir / "missing", output), std::runtime_error);
}

TEST_F(PackerTest, ToolPrintsWhatItWrote) {
  fs::path tool = testing::BinaryDir() / "tools/pack/tobble-pack";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  // The tool decodes what it packs: real sound this time.
  const std::vector<uint8_t> wav = testing::MakeWav(std::vector<int16_t>(441, 1000), 44100);
  // The .ogg files get WAV bytes too, and the tool is expected to accept them: it goes by the
  // content and not by the extension.
  for (const char* file :
       {"audio/se/pop.wav", "audio/se/tap.wav", "audio/bgm/title.ogg", "audio/bgm/extra/loop.ogg"})
    WriteFile(source / file, std::string(wav.begin(), wav.end()));
  // popen hands back standard output only, so standard error is joined to it to catch the
  // "skipped" line and any failure message in one text.
  std::string command = tool.string() + " " + source.string() + " " + output.string() + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  // release() takes the pipe from the unique_ptr first; otherwise its deleter would close the same
  // pipe a second time. Closing by hand is what gives the exit status.
  int status = pclose(pipe.release());
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("bundle audio/bgm  2 assets"), std::string::npos) << out;
  EXPECT_NE(out.find("bundle audio/se  2 assets"), std::string::npos) << out;
  EXPECT_NE(out.find("manifest  2 bundles"), std::string::npos) << out;
  EXPECT_NE(out.find("skipped audio/readme.txt"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(output / "audio/se"));

  std::unique_ptr<FILE, int (*)(FILE*)> usage(popen((tool.string() + " 2>&1").c_str(), "r"),
                                              pclose);
  ASSERT_TRUE(usage);
  // Reads the usage text to its end so that the tool can finish writing and exit by itself before
  // the pipe is closed.
  while (fread(buf, 1, sizeof buf, usage.get()) > 0) {
  }
  // pclose returns a wait status, from which the exit code has to be extracted. Calling the tool
  // without arguments gives 2, apart from the 1 of a refused source.
  EXPECT_EQ(WEXITSTATUS(pclose(usage.release())), 2);
}

}  // namespace
}  // namespace tobble
