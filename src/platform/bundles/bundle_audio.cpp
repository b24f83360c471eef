/*
 * Turns a bundle asset into an audio clip named after its file, which caller and bundle then
 * share.
 */
#include "platform/bundles/bundle_audio.h"

#include "base/log.h"

namespace tobble {

std::string ClipNameOf(const std::string& asset_name) {
  size_t slash = asset_name.rfind('/');
  std::string file = slash == std::string::npos ? asset_name : asset_name.substr(slash + 1);
  size_t dot = file.rfind('.');
  // Only the last extension goes: "theme.intro.ogg" gives "theme.intro". A name whose only dot
  // comes first, such as ".ogg", stays whole instead of becoming empty.
  return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

std::shared_ptr<AudioClip> LoadAudioClip(AssetBundle& bundle, const std::string& asset_name) {
  auto bytes = bundle.LoadAssetBytes(asset_name);
  if (!bytes) {
    Log::Info("AssetBundle: cannot read " + asset_name + ": " + bytes.error());
    return nullptr;
  }
  auto clip = AudioClip::FromBytes(ClipNameOf(asset_name), std::move(*bytes));
  if (clip) bundle.KeepLoadedObject(clip);
  return clip;
}

}  // namespace tobble
