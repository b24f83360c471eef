// The content installation against the real local server on an ephemeral port: each failure and
// what it leaves behind.
#include <gtest/gtest.h>

#include <cstdio>

#include "content_fixture.h"
#include "installation_fixture.h"
#include "packer.h"
#include "platform/bundles/asset_bundle_manifest.h"
#include "platform/bundles/bundle_cache.h"
#include "platform/bundles/hash128.h"
#include "platform/preferences.h"
#include "shell/content/asset_bundle_manager.h"
#include "shell/localserver/http_server.h"
#include "support/devserver_fixture.h"

namespace tobble::testing {
namespace {

// Each failure code: what is shown, whether the installation still reports, what is kept.
TEST_F(InstallationTest, UnreachableServerStopsAt203WithoutReport) {
  LogCapture log;
  StartOutcome out =
      Start({.url = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/ab/Android"});
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(out.dialog, 203);
  EXPECT_TRUE(out.reported.empty());
  EXPECT_FALSE(fs::exists(data / "res.zip"));  // the archive step was never reached
  EXPECT_TRUE(log.Contains("manifest request failed"));
}

TEST_F(InstallationTest, MissingManifestStopsAt204WithoutReport) {
  // Manifest 2 is neither in the content root nor packaged; the content server is down.
  StartOutcome out = Start({.bundles = 2});
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(out.dialog, 204);
  EXPECT_TRUE(out.reported.empty());
  EXPECT_EQ(out.bgm.size(), 2u);  // manifest 1 was loaded before
  EXPECT_FALSE(fs::exists(data / "res.zip"));
}

struct BundleFault {
  const char* name;
  int code;
  std::function<void(ContentTest&)> arrange;
};

class BundleFaultTest : public ContentTest, public ::testing::WithParamInterface<BundleFault> {};

// Each gives up one bundle only: its hash is not stored, the others load, the report comes.
TEST_P(BundleFaultTest, GivesUpThatBundleOnly) {
  GetParam().arrange(*this);
  LogCapture log;
  StartOutcome out = Start();
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(out.dialog, GetParam().code);
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.bgm, (Names{"play", "title"}));
  EXPECT_EQ(out.voice, Names{"cheer_en"});
  EXPECT_EQ(Stored(data, "audio/faulty"), "");
  EXPECT_FALSE(Stored(data, "audio/voice").empty());
  char code[8];
  std::snprintf(code, sizeof code, "%04d", GetParam().code);
  EXPECT_TRUE(log.Contains(std::string("Dialog : InitializeError, code ") + code + ": "))
      << ::testing::PrintToString(log.Lines());
}

// A manifest that lists the packaged bundles plus "audio/faulty" between se and voice.
void ManifestWithFaulty(ContentTest& t) {
  auto manifest = AssetBundleManifest::Parse([&] {
    std::string bytes = ReadFile(t.PackagedBundles() / "Android");
    auto b = AssetBundle::FromBytes("m", {bytes.begin(), bytes.end()});
    auto text = b->LoadAssetBytes(AssetBundleManifest::kAssetName);
    return std::string(text->begin(), text->end());
  }());
  auto entries = manifest.entries();
  entries.insert(entries.begin() + 2, {"audio/faulty", HashOf(std::vector<uint8_t>{1})});
  WriteManifestBundle(t.CachedBundles() / "Android", AssetBundleManifest(entries));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, BundleFaultTest,
    ::testing::Values(
        BundleFault{"NotABundle", 201,
                    [](ContentTest& t) {
                      ManifestWithFaulty(t);
                      WriteFile(t.CachedBundles() / "audio/faulty", "these bytes are no zip");
                    }},
        // Neither cached nor packaged, and the content server is down: the listener says 502.
        BundleFault{"NotFound", 202, [](ContentTest& t) { ManifestWithFaulty(t); }},
        BundleFault{"NoAssets", 206,
                    [](ContentTest& t) {
                      ManifestWithFaulty(t);
                      WriteBundle(t.CachedBundles() / "audio/faulty", {});
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallationTest, ListenerGoneAfterTheManifestGives205AndTheReport) {
  StartOutcome out = Start({.after_tick = [](Engine& engine, AssetBundleManager& manager) {
    // The manifest is in, the first bundle request has just been sent.
    if (manager.assetBundleReference.size() == 1)
      if (auto* server = engine.FindFirstComponent<HTTPServer>()) server->StopServer();
  }});
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(out.dialog, 205);
  EXPECT_EQ(out.reported, kReported);
  EXPECT_TRUE(out.bgm.empty());
  EXPECT_EQ(Stored(data, "audio/bgm"), "");
}

struct ContentFault {
  const char* name;
  std::function<void(ContentTest&)> arrange;
  const char* reason;
};

class ContentFaultTest : public ContentTest, public ::testing::WithParamInterface<ContentFault> {};

// An unreadable archive: dialog 207, no report, and the archive not marked as unpacked, so the
// next start tries again.
TEST_P(ContentFaultTest, ShowsDialog207AndMarksNothing) {
  GetParam().arrange(*this);
  LogCapture log;
  ExpectArchiveRefused(Start(), log, GetParam().reason);

  // With the packaged content whole again, the next start installs.
  WriteFile(packaged / "app/game.min.js", "/* packaged game */");
  WriteZip(packaged / "res.zip", {{"css/game.css", {'o', 'k'}}});
  StartOutcome again = Start();
  EXPECT_EQ(again.reported, kReported);
  EXPECT_EQ(ReadFile(cache / "app/css/game.css"), "ok");
  EXPECT_TRUE(fs::exists(data / "res.zip"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ContentFaultTest,
    ::testing::Values(
        ContentFault{"MissingArchive", [](ContentTest& t) { fs::remove(t.packaged / "res.zip"); },
                     "cannot read the packaged file"},
        ContentFault{"ArchiveNotAZip",
                     [](ContentTest& t) { WriteFile(t.packaged / "res.zip", "garbage, no zip"); },
                     "cannot unpack"},
        ContentFault{"TruncatedArchive",
                     [](ContentTest& t) {
                       std::string zip = ReadFile(t.packaged / "res.zip");
                       WriteFile(t.packaged / "res.zip", zip.substr(0, zip.size() - 30));
                     },
                     "cannot unpack"},
        ContentFault{"DamagedEntry",
                     [](ContentTest& t) {
                       // A stored entry whose data no longer matches its checksum.
                       std::string big(4000, 'a');
                       WriteZip(t.packaged / "res.zip",
                                {{"first.txt", {'1'}}, {"sound.ogg", {big.begin(), big.end()}}});
                       std::string zip = ReadFile(t.packaged / "res.zip");
                       zip[zip.find(big) + 100] = 'b';
                       WriteFile(t.packaged / "res.zip", zip);
                     },
                     "cannot unpack"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallationTest, EscapingArchiveEntriesAreRefusedAndTheRestUnpacked) {
  const fs::path absolute = dir / "absolute-target.txt";
  WriteZip(packaged / "res.zip", {{"../escape.txt", {'x'}},
                                  {absolute.string(), {'x'}},
                                  {"deep/../../climb.txt", {'x'}},
                                  {"good/ok.txt", {'o', 'k'}},
                                  {"good/./dot.txt", {'d'}}});
  LogCapture log;
  StartOutcome out = Start();
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(out.dialog, 0);
  EXPECT_EQ(ReadFile(cache / "app/good/ok.txt"), "ok");
  EXPECT_EQ(ReadFile(cache / "app/good/dot.txt"), "d");
  EXPECT_FALSE(fs::exists(cache / "escape.txt"));
  EXPECT_FALSE(fs::exists(cache / "climb.txt"));
  EXPECT_FALSE(fs::exists(absolute));
  EXPECT_FALSE(fs::exists(cache / "app/deep"));
  EXPECT_EQ(log.Count("refused archive entry"), 3);
  EXPECT_TRUE(log.Contains("../escape.txt"));
  EXPECT_TRUE(fs::exists(data / "res.zip"));
}

TEST_F(InstallationTest, UnpackingCutShortIsRedoneAtTheNextStart) {
  ASSERT_EQ(Start().reported, kReported);
  // A crash after some entries and before the copy was marked: only a stray partial copy left.
  fs::rename(data / "res.zip", data / "res.zip.tmp-1-0");
  fs::remove(cache / "app/img/logo.txt");
  StartOutcome out = Start();
  EXPECT_EQ(out.reported, kReported);
  EXPECT_EQ(ReadFile(cache / "app/img/logo.txt"), "logo");
  EXPECT_TRUE(fs::exists(data / "res.zip"));
}

struct ManifestFault {
  const char* name;
  std::string json;
  const char* reason;
};

class BadManifestTest : public ContentTest, public ::testing::WithParamInterface<ManifestFault> {};

TEST_P(BadManifestTest, ShowsDialog201AndLoadsNothingFromIt) {
  WriteRawManifest(CachedBundles() / "Android", GetParam().json);
  LogCapture log;
  StartOutcome out = Start();
  EXPECT_EQ(out.dialog, 201);
  EXPECT_EQ(out.reported, kReported);
  EXPECT_TRUE(out.bgm.empty() && out.se.empty() && out.voice.empty());
  EXPECT_TRUE(log.Contains(GetParam().reason)) << GetParam().reason;
  EXPECT_EQ(Stored(data, "audio/bgm"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, BadManifestTest,
    ::testing::Values(ManifestFault{"NotJson", "{this is not json", "manifest is not JSON"},
                      ManifestFault{
                          "BundleWithoutHash",
                          R"([{"name":"audio/bgm","hash":"0123456789abcdef0123456789abcdef"},)"
                          R"({"name":"audio/se"}])",
                          "audio/se without a hash"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallationTest, ManifestBundleWithoutTheManifestAssetShows201) {
  WriteBundle(CachedBundles() / "Android", {{"something/else.txt", {'x'}}});
  StartOutcome out = Start();
  EXPECT_EQ(out.dialog, 201);
  EXPECT_EQ(out.reported, kReported);
}
}  // namespace
}  // namespace tobble::testing
