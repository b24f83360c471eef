#pragma once

#include <memory>
#include <string>

#include "platform/audio/audio_clip.h"
#include "platform/bundles/asset_bundle.h"

namespace tobble {

// The clip name of an asset: its file name without the extension
// ("assets/bundles/se/pop.ogg" gives "pop").
std::string ClipNameOf(const std::string& asset_name);

// Loads one asset of the bundle as an audio clip; the bundle keeps the clip, so unloading the
// bundle with its objects releases it. nullptr, with one log line naming the asset, when the
// asset is missing, unreadable or not decodable audio.
std::shared_ptr<AudioClip> LoadAudioClip(AssetBundle& bundle, const std::string& asset_name);

}  // namespace tobble
