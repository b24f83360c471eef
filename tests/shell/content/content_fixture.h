#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/bundles/bundle_writer.h"
#include "platform/preferences.h"
#include "shell/foundation/game_state.h"
#include "shell/foundation/locale.h"
#include "support/test_support.h"

// The suites name only the start options they change ({.bundles = 0}); the rest keep their
// defaults, which is what GCC's -Wextra warns about for designated initialisers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tobble {
class AssetBundleManager;
}

namespace tobble::testing {

// A valid 16-bit mono PCM WAV file whose samples start with `seed`, so clips can be told apart.
std::vector<uint8_t> Wav(int seed, int samples = 200);

// Writes a zip archive of the given entries (names taken as they are, "../x" and "/x" too).
void WriteZip(const std::filesystem::path& file, const std::vector<BundleAsset>& entries);

// What one start of the installation showed.
struct StartOutcome {
  bool ended = false;                       // the routine ran to its end
  std::vector<GameState> reported;          // what the callback received
  int ticks = 0;                            // frames ticked after the routine started
  int dialog = 0;                           // the InitializeError code shown, 0 for none
  std::vector<std::string> bgm, se, voice;  // clip names in list order
  std::vector<std::string> references;      // assetBundleReference keys
  std::string url;                          // the manager's url after Init
};

struct StartOptions {
  Locale locale = Locale::EN_US;
  std::string language;  // the language tag when it is not the locale's own ("fr-fr")
  int bundles = 1;
  std::vector<std::string> resources;
  bool with_server = true;
  std::string url;  // replaces the manager's url after Init when set
  // Called after every frame; may stop the listener and so on.
  std::function<void(Engine&, AssetBundleManager&)> after_tick;
  // Called once the routine has ended, before the scene goes.
  std::function<void(AssetBundleManager&)> inspect;
};

// A temporary packaged folder, content root and data folder, made current, with sample content:
// page files, the audio bundles (voice clips named per language), and res.zip.
class ContentTest : public ::testing::Test {
 public:
  ContentTest();

  // Runs one start of the app's installation in a fresh scene (HTTPServer + RequestHandler on
  // an ephemeral port, DialogManager, GameData, AssetBundleManager) to its end.
  StartOutcome Start(const StartOptions& options = {});

  // The manifest and bundles as the packer wrote them into the packaged folder.
  std::filesystem::path PackagedBundles() const { return packaged / "ab/Android/Android"; }
  std::filesystem::path CachedBundles() const { return cache / "ab/Android/Android"; }
  // Writes a manifest bundle whose asset holds `json` as it is.
  static void WriteRawManifest(const std::filesystem::path& file, const std::string& json);
  std::string PackagedHash(const std::string& bundle) const;
  std::vector<std::string> DataFiles() const;
  // The start ended on dialog 207 with no report, logged `reason`, and left no mark in the data
  // folder that the archive was unpacked (so the next start tries again).
  void ExpectArchiveRefused(const StartOutcome& out, const LogCapture& log,
                            const std::string& reason) const;
  // Every file beneath `root`, relative to it, sorted.
  static std::vector<std::string> FilesBeneath(const std::filesystem::path& root);
  // The build settings the installation reads (empty unless a test sets keys).
  AppSettings& settings() { return settings_->get(); }

  TempDir dir;
  std::filesystem::path packaged = dir / "packaged";
  std::filesystem::path cache = dir / "cache";
  std::filesystem::path data = dir / "data";
  std::filesystem::path audio_source = dir / "audio";
  std::string content_server = "http://127.0.0.1:9/";  // nothing answers: fetches fail fast

 private:
  std::optional<ScopedAppPaths> paths_;
  std::optional<ScopedAppSettings> settings_;
};

// A port on 127.0.0.1 that was free a moment ago.
int UnusedPort();

}  // namespace tobble::testing
