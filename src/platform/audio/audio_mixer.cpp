/*
 * Keeps named volume groups and passes a change of volume on to the sources attached to the group.
 * Groups hold plain pointers to sources they don't own, so a source has to detach before it goes
 * away, as AudioSource does in Release.
 */
#include "platform/audio/audio_mixer.h"

#include <algorithm>

#include "platform/audio/audio_source.h"

namespace tobble {

AudioMixerGroup::AudioMixerGroup(std::string name, float volume)
    : name_(std::move(name)), volume_(std::clamp(volume, 0.0f, 1.0f)) {}

void AudioMixerGroup::SetVolume(float volume) {
  volume_ = std::clamp(volume, 0.0f, 1.0f);
  for (AudioSource* source : sources_) source->ApplyVolume();
}

void AudioMixerGroup::Attach(AudioSource* source) {
  sources_.push_back(source);
}

void AudioMixerGroup::Detach(AudioSource* source) {
  // Removes every entry equal to `source`, and does nothing if there is none.
  std::erase(sources_, source);
}

std::shared_ptr<AudioMixer> AudioMixer::FromJson(const nlohmann::json& groups,
                                                 const std::string& context) {
  if (!groups.is_object())
    throw ConfigError(context + ": the mixer must be an object of group volumes");
  auto mixer = std::make_shared<AudioMixer>();
  for (auto it = groups.begin(); it != groups.end(); ++it) {
    const auto& v = it.value();
    // A volume such as 1.2 is refused here, whereas AddGroup and SetVolume would clamp it to 1.
    if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 1)
      throw ConfigError(context + ": mixer group '" + it.key() + "' needs a volume from 0 to 1");
    mixer->AddGroup(it.key(), v.get<float>());
  }
  return mixer;
}

std::shared_ptr<AudioMixerGroup> AudioMixer::AddGroup(const std::string& name, float volume) {
  // Creates an empty slot for a new name. For a known name the existing group is kept and only its
  // volume changes, so sources already attached stay routed.
  auto& slot = groups_[name];
  if (slot)
    slot->SetVolume(volume);
  else
    slot = std::make_shared<AudioMixerGroup>(name, volume);
  return slot;
}

std::shared_ptr<AudioMixerGroup> AudioMixer::FindGroup(const std::string& name) const {
  auto it = groups_.find(name);
  return it == groups_.end() ? nullptr : it->second;
}

std::vector<std::string> AudioMixer::GroupNames() const {
  std::vector<std::string> names;
  // The map is ordered, so the names come out sorted.
  for (const auto& [name, group] : groups_) names.push_back(name);
  return names;
}

}  // namespace tobble
