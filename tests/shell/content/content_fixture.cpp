/*
 * Builds the packaged content that the content tests install and runs one start of the shell over
 * it. The constructor writes the pages, packs nine clips into bundles and adds a res.zip. Start()
 * then sets up a session and an engine with a small scene, ticks it while the load task runs and
 * copies what the managers show into a StartOutcome. The cache and data folders belong to the
 * fixture, so a second Start() in one test finds what the first left there.
 */
#include "content_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "engine/frame_loop.h"
#include "packer.h"
#include "platform/bundles/asset_bundle.h"
#include "platform/bundles/asset_bundle_manifest.h"
#include "shell/content/asset_bundle_manager.h"
#include "shell/content/register.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/register.h"
#include "shell/foundation/game_data.h"
#include "shell/foundation/register.h"
#include "shell/foundation/session.h"
#include "shell/localserver/register.h"
#include "support/wav.h"

namespace tobble::testing {
namespace fs = std::filesystem;

// Sample i is seed * 100 + i, so clips with different seeds differ in content: seed 3 begins 300,
// 301, 302.
std::vector<uint8_t> Wav(int seed, int samples) {
  std::vector<int16_t> pcm(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(seed * 100 + i);
  return MakeWav(pcm, 22050);
}

void WriteZip(const fs::path& file, const std::vector<BundleAsset>& entries) {
  WriteBundle(file, entries);
}

// Binds to port 0 on the loopback address, which makes the system pick a free port, and reads the
// chosen number back in network byte order. The socket is closed before returning, so it does not
// occupy the port.
int UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

ContentTest::ContentTest() {
  fs::create_directories(cache);
  fs::create_directories(data);
  paths_.emplace(AppPaths{packaged, cache, data});
  settings_.emplace(AppSettings(nlohmann::json::object()));

  WriteFile(packaged / "app/index.html", "<html>packaged page</html>");
  WriteFile(packaged / "app/game.min.js", "/* packaged game */");
  struct Clip {
    const char* path;
    int seed;
  };
  for (const auto& c :
       {Clip{"audio/bgm/title.wav", 1}, Clip{"audio/bgm/play.wav", 2}, Clip{"audio/se/pop.wav", 3},
        Clip{"audio/se/tap.wav", 4}, Clip{"audio/se/bonus.wav", 5},
        Clip{"audio/voice/cheer_en.wav", 6}, Clip{"audio/voice_ko_kr/cheer_ko.wav", 7},
        Clip{"audio/voice_zh_cn/cheer_cn.wav", 8}, Clip{"audio/voice_zh_tw/cheer_tw.wav", 9}}) {
    auto wav = Wav(c.seed);
    WriteFile(audio_source / c.path, std::string(wav.begin(), wav.end()));
  }
  // Runs after the loop because it packs the clips written to `audio_source`.
  pack::PackBundles(audio_source, PackagedBundles());
  // "css/" is a folder entry with no bytes, while img/ has no entry of its own, so the archive
  // covers both a named and an implied folder.
  WriteZip(packaged / "res.zip", {{"css/", {}},
                                  {"css/game.css", {'b', 'o', 'd', 'y', '{', '}'}},
                                  {"img/logo.txt", {'l', 'o', 'g', 'o'}}});
}

// Stores the JSON text as it is given, unparsed, so a test can also write a manifest that does not
// parse.
void ContentTest::WriteRawManifest(const fs::path& file, const std::string& json) {
  WriteBundle(file, {{AssetBundleManifest::kAssetName, {json.begin(), json.end()}}});
}

// The manifest is an asset inside the "Android" bundle, so the hash is read from what was really
// packed.
std::string ContentTest::PackagedHash(const std::string& bundle) const {
  std::string bytes = ReadFile(PackagedBundles() / "Android");
  auto manifest_bundle = AssetBundle::FromBytes("m", {bytes.begin(), bytes.end()});
  auto text = manifest_bundle->LoadAssetBytes(AssetBundleManifest::kAssetName);
  return AssetBundleManifest::Parse(std::string(text->begin(), text->end()))
      .GetAssetBundleHash(bundle)
      .ToString();
}

std::vector<std::string> ContentTest::DataFiles() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

void ContentTest::ExpectArchiveRefused(const StartOutcome& out, const LogCapture& log,
                                       const std::string& reason) const {
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(out.dialog, 207);
  EXPECT_TRUE(out.reported.empty());
  EXPECT_TRUE(log.Contains(reason))
      << reason << " not in " << ::testing::PrintToString(log.Lines());
  // Matches the text anywhere in the name, so a leftover such as "res.zip.tmp" fails as well as
  // "res.zip".
  for (const auto& name : DataFiles()) EXPECT_EQ(name.find("res.zip"), std::string::npos) << name;
}

// A root that is missing gives an empty list, not an exception. Folders are left out, and a link
// to a folder is neither entered nor listed.
std::vector<std::string> ContentTest::FilesBeneath(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory()) names.push_back(fs::relative(it->path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

StartOutcome ContentTest::Start(const StartOptions& options) {
  // Every start is a new process as far as the preferences go.
  ScopedPreferences prefs(data / "preferences.db");
  ComponentRegistry registry;
  RegisterFoundationComponents(registry);
  RegisterDialogComponents(registry);
  RegisterLocalServerComponents(registry);
  RegisterContentComponents(registry);
  SessionScope session;
  Engine engine(std::move(registry));
  session.session().tables().AppURL =
      EnvironmentFromJson({{{"Key", "develop"}, {"Value", content_server}}});

  nlohmann::json objects = nlohmann::json::array();
  objects.push_back({{"name", "GameData"}, {"components", {{{"type", "GameData"}}}}});
  objects.push_back({{"name", "DialogManager"}, {"components", {{{"type", "DialogManager"}}}}});
  if (options.with_server) {
    objects.push_back(
        {{"name", "HTTPServer"},
         {"components",
          {{{"type", "HTTPServer"},
            {"port", 0},
            {"OnRequest",
             {{{"object", "RequestHandler"}, {"method", "RequestHandler.OnRequest"}}}}}}}});
    objects.push_back({{"name", "RequestHandler"}, {"components", {{{"type", "RequestHandler"}}}}});
  }
  objects.push_back(
      {{"name", "AssetBundleManager"}, {"components", {{{"type", "AssetBundleManager"}}}}});
  engine.LoadSceneJson({{"name", "content"}, {"objects", objects}}, "content test scene");
  if (options.language.empty())
    GameData::Require().SetLocale(options.locale);
  else
    GameData::Require().SetLanguage(options.language, options.locale);
  engine.Tick(1.0 / 30);  // the listener starts with its component

  StartOutcome outcome;
  auto& manager = AssetBundleManager::Instance();
  manager.Init(session.session().AssetPath());
  // Comes after Init() so that the load starts with the override; `outcome.url` records the
  // address in use.
  if (!options.url.empty()) manager.url = options.url;
  outcome.url = manager.url;
  auto task = manager.StartRoutine(
      manager.LoadAllAsset(options.bundles, options.resources,
                           [&outcome](GameState s) { outcome.reported.push_back(s); }));
  // Counted in microseconds, 30 seconds from now. A load that does not finish leaves `ended` false
  // instead of looping on.
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  GMainContext* context = g_main_context_get_thread_default();
  while (!task->done && g_get_monotonic_time() < deadline) {
    // Callbacks waiting on the main context run before the tick, so the frame can see their
    // results.
    while (g_main_context_iteration(context, FALSE)) {
    }
    engine.Tick(1.0 / 30);
    ++outcome.ticks;
    // Runs after the last frame too, when the task is already done.
    if (options.after_tick) options.after_tick(engine, manager);
    if (!task->done) g_usleep(500);
  }
  outcome.ended = task->done;
  auto& dialogs = DialogManager::Instance();
  // Another kind of dialog leaves `outcome.dialog` at its initial value.
  if (dialogs.ShownType() == DialogType::InitializeError) outcome.dialog = dialogs.ShownCode();
  for (const auto& c : manager.bgmClip()) outcome.bgm.push_back(c->name());
  for (const auto& c : manager.seClip()) outcome.se.push_back(c->name());
  for (const auto& c : manager.voiceClip()) outcome.voice.push_back(c->name());
  for (const auto& [key, bundle] : manager.assetBundleReference) outcome.references.push_back(key);
  // Comes before Quit(), while the scene's manager is still in place.
  if (options.inspect) options.inspect(manager);
  engine.Quit();
  return outcome;
}

}  // namespace tobble::testing
