/*
 * Loads asset bundles over HTTP and sorts their audio clips into the music, effect and voice
 * lists. Init builds the base address the other methods extend, so it comes first. ManifestLoop
 * then reads the manifests in turn, picks the bundles that suit the player's language and hands
 * each to LoadAssetBundle, which fills the lists and finally stores the bundle's hash in the
 * preferences. That stored hash is what the next run compares with the manifest to find outdated
 * cache copies. Failed requests and unreadable bundles are shown through OpenDialog, and UnLoad
 * releases bundles and clips together.
 */
#include "shell/content/asset_bundle_manager.h"

#include <algorithm>
#include <chrono>

#include "base/brand.h"
#include "base/log.h"
#include "platform/app_settings.h"
#include "platform/bundles/asset_bundle_manifest.h"
#include "platform/bundles/bundle_audio.h"
#include "platform/bundles/bundle_cache.h"
#include "platform/bundles/bundle_request.h"
#include "platform/preferences.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/error_code.h"
#include "shell/foundation/game_data.h"
#include "shell/localserver/http_server.h"

namespace tobble {
namespace fs = std::filesystem;

namespace {

const std::string kLogPrefix = "AssetBundleManager: ";
// A cache that cannot make its folder is not worth a stalled boot: after this many frames the
// bundle is requested all the same, and simply not kept.
constexpr int kCacheWaitFrames = 30;

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty piece.
// The result therefore has at least one element, which LoadAssetBundle relies on when it takes the
// front.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The search resumes where the last match was cut out, so a match formed across the cut is removed
// only if it starts there or later: taking "ab" out of "aabb" leaves "ab". `what` must not be
// empty, or the loop would find it at the same place forever.
std::string RemoveAll(std::string text, const std::string& what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
    text.erase(at, what.size());
  return text;
}

}  // namespace

// `basepath` is appended without a separator, which is why the fallback address ends in a slash.
// The methods that extend `url` put their own slash after it.
void AssetBundleManager::Init(const std::string& basepath) {
  auto* server = engine().FindFirstComponent<HTTPServer>();
  url = (server ? server->BaseUrl() : "http://localhost:" + std::to_string(brand::kPort) + "/") +
        basepath;
}

// Only reports: each caller decides afterwards whether to stop or to go on with the next manifest.
void AssetBundleManager::OpenDialog(const std::string& target, const std::string& message,
                                    int errorcode) {
  DialogManager::Instance().show(DialogType::InitializeError, errorcode, "",
                                 kLogPrefix + message + " [" + target + "]");
}

// Bundle groups are spelled with underscores where languages have hyphens: "en-US" gives the
// ending "_en_US".
std::string AssetBundleManager::VoiceGroupOf(const std::string& language) {
  std::string group = std::string(VOICE) + "_" + language;
  std::replace(group.begin(), group.end(), '-', '_');
  return group;
}

// Searching backwards from position 0 tests the prefix only. The underscore belongs to it, so a
// longer word that merely begins with VOICE does not count.
bool AssetBundleManager::IsVoiceGroup(const std::string& group) {
  return group == VOICE || group.rfind(std::string(VOICE) + "_", 0) == 0;
}

// Lets through one voice group per manifest: the language's own if `own_voice` says the manifest
// has it, otherwise the common one. Voices of other languages are left out, and groups that are
// not voices are always wanted.
bool AssetBundleManager::WantsGroup(const std::string& group, bool own_voice) const {
  if (!IsVoiceGroup(group)) return true;
  if (group == VOICE) return !own_voice;
  return group == VoiceGroupOf(GameData::Require().language());
}

// Silent for English and for a language that has both texts and voice of its own. A folder that
// cannot be examined counts as missing texts, since the error code overload returns false instead
// of throwing.
void AssetBundleManager::LogLanguageFallback(bool own_voice) const {
  const std::string& language = GameData::Require().language();
  const std::string english = EnumExtend::ToName(Locale::EN_US);
  if (language == english) return;
  std::error_code ec;
  const bool own_texts = fs::is_directory(AppPaths::Current().packaged / "artwork" / language, ec);
  if (own_texts && own_voice) return;
  std::string line = "language " + language + ": ";
  line += own_texts ? "its own dialog texts" : "no dialog texts of its own, " + english + " shown";
  line += own_voice ? "; its own voice bundle"
                    : "; no voice bundle audio/" + VoiceGroupOf(language) + ", audio/" + VOICE +
                          " played";
  Log::Info(kLogPrefix + line);
}

// The first manifest has no number in its path: with os "x", manifest 1 is at url/x/x and manifest
// 2 at url/2/x/x.
std::string AssetBundleManager::ManifestUrl(int i) const {
  return i == 1 ? url + "/" + os + "/" + os : url + "/" + std::to_string(i) + "/" + os + "/" + os;
}

// `go_on` must stay valid until the coroutine ends. It turns false only when a manifest request
// fails or is not answered with 200, which also ends the loop; a manifest that arrives but cannot
// be read is reported and the next one is tried. `first` may carry a request already under way for
// manifest 1.
Routine AssetBundleManager::ManifestLoop(int bundles, bool* go_on,
                                         std::optional<Async<BundleResponse>> first,
                                         std::function<void()> manifests_read) {
  *go_on = true;
  for (int i = 1; i <= bundles; ++i) {
    std::string manifestUrl = ManifestUrl(i);
    std::optional<Async<BundleResponse>> request = std::move(first);
    // Moving from an optional leaves it engaged, so without the reset the second round would await
    // the spent request instead of sending its own.
    first.reset();
    if (!request) request = AssetBundleRequest::Get(manifestUrl);
    BundleResponse response = co_await *request;
    if (!response.succeeded) {
      OpenDialog(manifestUrl, "manifest request failed: " + response.error,
                 ErrorCode::ManifestUnreachable);
      *go_on = false;
      co_return;
    }
    if (response.status != 200) {
      OpenDialog(manifestUrl, "manifest request answered " + std::to_string(response.status),
                 ErrorCode::ManifestStatus);
      *go_on = false;
      co_return;
    }
    // Called once the last manifest has answered, before its bundles are loaded and even if its
    // body turns out to be no bundle.
    if (i == bundles && manifests_read) manifests_read();
    assetBundleReference[manifestUrl] = response.bundle;
    if (!response.bundle) {
      OpenDialog(manifestUrl, "manifest is no bundle: " + response.error, ErrorCode::NoBundle);
      continue;
    }
    auto text = response.bundle->LoadAssetBytes(AssetBundleManifest::kAssetName);
    AssetBundleManifest manifest;
    try {
      // A missing manifest asset is thrown as a parse error so that both cases share the handler
      // below.
      if (!text) throw AssetBundleManifest::ParseError(text.error());
      manifest = AssetBundleManifest::Parse(
          std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    } catch (const AssetBundleManifest::ParseError& e) {
      // Without a readable list none of this manifest's bundles can be chosen.
      OpenDialog(manifestUrl, std::string("manifest unreadable: ") + e.what(), ErrorCode::NoBundle);
      continue;
    }
    // The language's own voice bundle when the manifest has one, else the common one.
    const std::string own_group = VoiceGroupOf(GameData::Require().language());
    bool own_voice = false;
    for (const auto& n : manifest.GetAllAssetBundles()) {
      auto parts = Split(n, '/');
      own_voice = own_voice || (parts.size() >= 2 && parts[1] == own_group);
    }
    if (i == 1) LogLanguageFallback(own_voice);
    // The manifest's hash wins: an app update that changes a bundle names another one, and
    // the bundle cache answers an unchanged one without a fetch.
    struct Wanted {
      std::string name;
      Hash128 hash;
      // Read before the load, because LoadAssetBundle overwrites the stored hash when it succeeds.
      std::optional<Hash128> previous;
    };
    std::vector<Wanted> wanted;
    for (const auto& n : manifest.GetAllAssetBundles()) {
      auto parts = Split(n, '/');
      if (parts.size() < 2) {
        Log::Info(kLogPrefix + "bundle name without a group part passed over: " + n);
        continue;
      }
      if (WantsGroup(parts[1], own_voice))
        wanted.push_back({n, manifest.GetAssetBundleHash(n), StoredHash(n)});
    }
    // Every request starts now and runs while the bundles before it are loaded, one at a time
    // and in order, so a bundle seldom waits a frame for its bytes.
    std::vector<std::optional<Async<BundleResponse>>> requests(wanted.size());
    // With the cache not ready the requests stay empty, and LoadAssetBundle waits for it before
    // sending each one itself.
    if (BundleCache::Current().Ready())
      for (size_t k = 0; k < wanted.size(); ++k)
        requests[k] = AssetBundleRequest::Get(BundleUrl(wanted[k].name, i), wanted[k].hash);
    for (size_t k = 0; k < wanted.size(); ++k) {
      const Wanted& w = wanted[k];
      if (w.previous && *w.previous != w.hash)
        Log::Info(kLogPrefix + "the manifest names another hash for " + w.name + ": loading it");
      co_await LoadAssetBundle(w.name, i, w.hash, std::move(requests[k]));
      // Once the new one is in and its hash stored, the old copy is of no more use.
      if (w.previous && *w.previous != w.hash && StoredHash(w.name) == w.hash)
        BundleCache::Current().Remove(AssetBundleRequest::CacheNameOf(BundleUrl(w.name, i)),
                                      *w.previous);
    }
  }
}

std::string AssetBundleManager::BundleUrl(const std::string& assetBundleName, int bundles) const {
  return bundles == 1 ? url + "/" + os + "/" + assetBundleName
                      : url + "/" + std::to_string(bundles) + "/" + os + "/" + assetBundleName;
}

// An unreadable hash is treated like none stored, so ManifestLoop sees no previous copy to remove.
std::optional<Hash128> AssetBundleManager::StoredHash(const std::string& assetBundleName) const {
  std::string stored = Preferences::Current().GetString(assetBundleName);
  if (stored.empty()) return std::nullopt;
  auto parsed = Hash128::Parse(stored);
  if (!parsed) Log::Info(kLogPrefix + "stored hash of " + assetBundleName + " is unreadable");
  return parsed;
}

// The parameters are taken by value because the coroutine outlives the call expression's first
// suspension. Every early return leaves the stored hash as it was, which tells ManifestLoop to
// keep the old cached copy.
Routine AssetBundleManager::LoadAssetBundle(std::string assetBundleName, int bundles,
                                            Hash128 assetHash,
                                            std::optional<Async<BundleResponse>> request) {
  std::string assetBundleUrl = BundleUrl(assetBundleName, bundles);
  if (!request) {
    for (int waited = 0; !BundleCache::Current().Ready(); ++waited) {
      if (waited == kCacheWaitFrames) {
        Log::Info(kLogPrefix + "bundle cache unavailable; loading without it");
        break;
      }
      co_await NextFrame{};
    }
    request = AssetBundleRequest::Get(assetBundleUrl, assetHash);
  }
  BundleResponse response = co_await *request;
  if (!response.succeeded) {
    OpenDialog(assetBundleUrl, "bundle request failed: " + response.error,
               ErrorCode::BundleUnreachable);
    co_return;
  }
  if (response.status != 200 && response.status != 0) {
    OpenDialog(assetBundleUrl, "bundle request answered " + std::to_string(response.status),
               ErrorCode::BundleStatus);
    co_return;
  }
  assetBundleReference[assetBundleUrl] = response.bundle;
  if (!response.bundle) {
    OpenDialog(assetBundleUrl, "no bundle could be opened: " + response.error, ErrorCode::NoBundle);
    co_return;
  }
  std::vector<std::string> names = response.bundle->GetAllAssetNames();
  if (names.empty()) {
    OpenDialog(assetBundleUrl, "bundle holds no assets", ErrorCode::EmptyBundle);
    co_return;
  }
  // Reading a thousand clips, or many bundles whose requests came in together (each one's
  // hash saved at once), takes longer than a frame: one budget a frame for all of them, checked
  // before each clip, the first included, and the frames go on.
  StartClipSlice();
  for (const auto& a : names) {
    if (std::chrono::steady_clock::now() - clip_slice_ > kClipSlice) {
      co_await NextFrame{};
      StartClipSlice();
    }
    // The group is the first folder after the common prefix: "assets/bundles/x/y.ogg" splits into
    // "x" and "y.ogg", so the group is "x".
    auto parts = Split(RemoveAll(a, "assets/bundles/"), '/');
    const std::string& group = parts.front();
    std::vector<std::shared_ptr<AudioClip>>* list = nullptr;
    if (group == BGM)
      list = &bgm_clip_;
    else if (group == SE)
      list = &se_clip_;
    else if (IsVoiceGroup(group))
      list = &voice_clip_;
    if (!list) continue;
    // A part with a dot is taken as the file name, so an asset without one adds no clip. The clip
    // is loaded by its full name `a`, not by the part.
    for (const auto& part : parts) {
      if (part.find('.') == std::string::npos) continue;
      if (auto clip = LoadAudioClip(*response.bundle, a)) list->push_back(std::move(clip));
    }
  }
  // Stored only after the clips are in. A failed save is logged and the clips stay usable for this
  // run.
  try {
    Preferences::Current().SetString(assetBundleName, assetHash.ToString());
    Preferences::Current().Save();
  } catch (const std::exception& e) {
    Log::Info(kLogPrefix + "cannot store the hash of " + assetBundleName + ": " + e.what());
  }
}

// Within one frame a second call keeps the first start time, so a bundle that follows another in
// the same frame gets only what is left of the budget. After NextFrame the count differs and the
// clock starts afresh.
void AssetBundleManager::StartClipSlice() {
  const long long frame = engine().time().frameCount;
  if (frame == clip_slice_frame_) return;
  clip_slice_frame_ = frame;
  clip_slice_ = std::chrono::steady_clock::now();
}

// Null entries are passed over, since the map also records addresses whose bundle could not be
// opened.
void AssetBundleManager::UnLoad() {
  for (auto& [bundle_url, bundle] : assetBundleReference)
    if (bundle) bundle->Unload(true);
  // The clips go with their bundles: the lists held the last references but the sound
  // manager's own copies, which go with the scene.
  bgm_clip_.clear();
  se_clip_.clear();
  voice_clip_.clear();
}

}  // namespace tobble
