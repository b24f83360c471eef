#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/routine.h"
#include "platform/audio/audio_clip.h"
#include "platform/bundles/asset_bundle.h"
#include "platform/bundles/bundle_request.h"
#include "platform/bundles/hash128.h"
#include "platform/http/http_response.h"
#include "shell/foundation/game_state.h"
#include "shell/foundation/singleton_component.h"

namespace tobble {

class PackagedReadAhead;
struct ArchiveInstallOutcome;
template <typename T>
class BackgroundJob;

// Installs the packaged content into the content root and loads the audio bundles of the
// user's language back through the local server. Every failure it meets ends in the
// InitializeError dialog with a code of the 200 range.
class AssetBundleManager : public SingletonComponent<AssetBundleManager> {
 public:
  static constexpr const char* kTypeName = "AssetBundleManager";

  static constexpr const char* BGM = "bgm";
  static constexpr const char* SE = "se";
  static constexpr const char* VOICE = "voice";
  static constexpr const char* VOICE_KO_KR = "voice_ko_kr";
  static constexpr const char* VOICE_ZH_CN = "voice_zh_cn";
  static constexpr const char* VOICE_ZH_TW = "voice_zh_tw";

  // Relative both to the packaged files and to the content root, in copy order.
  static constexpr std::array<const char*, 9> kPackagedFiles = {
      "app/index.html",
      "app/game.min.js",
      "ab/Android/Android/Android",
      "ab/Android/Android/audio/bgm",
      "ab/Android/Android/audio/se",
      "ab/Android/Android/audio/voice",
      "ab/Android/Android/audio/voice_ko_kr",
      "ab/Android/Android/audio/voice_zh_cn",
      "ab/Android/Android/audio/voice_zh_tw",
  };
  // The web content archive; its copy in the persistent data directory marks it as unpacked.
  static constexpr const char* kArchive = "res.zip";
  static constexpr const char* kAppDir = "app";

  AssetBundleManager();
  ~AssetBundleManager() override;

  std::string url;
  std::string os = "Android";
  // Every bundle received, manifests included, under the URL it was requested from.
  std::map<std::string, std::shared_ptr<AssetBundle>> assetBundleReference;

  // The clips by group, in manifest order and, within a bundle, in asset order.
  const std::vector<std::shared_ptr<AudioClip>>& bgmClip() const { return bgm_clip_; }
  const std::vector<std::shared_ptr<AudioClip>>& seClip() const { return se_clip_; }
  const std::vector<std::shared_ptr<AudioClip>>& voiceClip() const { return voice_clip_; }

  // url = the local server's address ("http://localhost:{port}/") + basepath. Virtual so the
  // boot's handling of a failing preparation can be driven exactly.
  virtual void Init(const std::string& basepath);
  // Starts reading the first packaged file the content root lacks, so that a first start's
  // copies find it read; the boot calls it while its gates wait.
  void ReadAhead();
  // The whole installation; reports RoadAssetBundle through callBack when it gets through,
  // nothing when it stops at a dialog (codes 203, 204, 207).
  Routine LoadAllAsset(int bundles, std::vector<std::string> resources, GameStateCallback callBack);
  // Releases every recorded bundle and what was loaded from it, the clips included: the three
  // lists are emptied. The table keeps its (unloaded) entries.
  void UnLoad();

 private:
  // Copies the packaged `fileName`, as `read` brings it, to the same name beneath `root`, never
  // through a link. One that cannot be read is left to the content server; `copied` is false
  // when the installation must stop (207).
  Routine CopyFile(std::string fileName, std::filesystem::path root, Async<HttpResponse> read,
                   bool* copied);
  // The archive copied, unpacked and marked on threads of its own: started here, then awaited
  // frame by frame; `installed` is false when the installation must stop (207).
  std::unique_ptr<BackgroundJob<ArchiveInstallOutcome>> StartArchiveInstall(std::string stamp);
  Routine InstallArchive(std::unique_ptr<BackgroundJob<ArchiveInstallOutcome>> archive,
                         bool* installed);
  void OpenDialog(const std::string& target, const std::string& message, int errorcode);
  // False when the installation must stop (203, 204). `first`: the first manifest's request
  // when it was started ahead; `manifests_read` is called once no manifest can stop it any more.
  Routine ManifestLoop(int bundles, bool* go_on, std::optional<Async<BundleResponse>> first,
                       std::function<void()> manifests_read);
  std::string ManifestUrl(int i) const;
  // `request`: the bundle's request when it was started ahead (the cache was ready then).
  Routine LoadAssetBundle(std::string assetBundleName, int bundles, Hash128 assetHash,
                          std::optional<Async<BundleResponse>> request = std::nullopt);
  std::string BundleUrl(const std::string& assetBundleName, int bundles) const;
  // The hash stored under the bundle's name by the last load that got through.
  std::optional<Hash128> StoredHash(const std::string& assetBundleName) const;
  // "voice_fr_fr" for "fr-fr": the voice bundle made for a language.
  static std::string VoiceGroupOf(const std::string& language);
  static bool IsVoiceGroup(const std::string& group);
  // `own_voice`: the manifest holds the language's own voice bundle, which then replaces the
  // common one; other languages' voice bundles are never wanted.
  bool WantsGroup(const std::string& group, bool own_voice) const;
  // One line when the language has no dialog texts or no voice bundle of its own.
  void LogLanguageFallback(bool own_voice) const;
  void ResetResources(const std::filesystem::path& appdir,
                      const std::vector<std::string>& resources);

  // The time the bundles loaded in this frame have had (half of a 30 fps frame at most).
  static constexpr std::chrono::milliseconds kClipSlice{16};
  void StartClipSlice();
  long long clip_slice_frame_ = -1;
  std::chrono::steady_clock::time_point clip_slice_;

  std::unique_ptr<PackagedReadAhead> read_ahead_;
  std::vector<std::shared_ptr<AudioClip>> bgm_clip_;
  std::vector<std::shared_ptr<AudioClip>> se_clip_;
  std::vector<std::shared_ptr<AudioClip>> voice_clip_;
};

}  // namespace tobble
