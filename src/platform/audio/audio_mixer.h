#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/config_error.h"

namespace tobble {

class AudioSource;

// A named bus of the mixer with its own volume; every source routed to it is scaled by it.
class AudioMixerGroup {
 public:
  AudioMixerGroup(std::string name, float volume);
  AudioMixerGroup(const AudioMixerGroup&) = delete;
  AudioMixerGroup& operator=(const AudioMixerGroup&) = delete;

  const std::string& name() const { return name_; }
  float volume() const { return volume_; }
  // Clamped to 0..1; sources already playing take the new level at once.
  void SetVolume(float volume);

 private:
  friend class AudioSource;
  void Attach(AudioSource* source);
  void Detach(AudioSource* source);

  std::string name_;
  float volume_;
  std::vector<AudioSource*> sources_;
};

// The mixer: its groups by name, as the scene lays them out.
class AudioMixer {
 public:
  // `groups` is an object of group name to volume (0..1), e.g. {"Music": 1, "Effects": 0.8}.
  // A value that is not a number in 0..1 throws ConfigError naming `context`.
  static std::shared_ptr<AudioMixer> FromJson(const nlohmann::json& groups,
                                              const std::string& context);

  std::shared_ptr<AudioMixerGroup> AddGroup(const std::string& name, float volume);
  // nullptr when the mixer has no such group.
  std::shared_ptr<AudioMixerGroup> FindGroup(const std::string& name) const;
  std::vector<std::string> GroupNames() const;

 private:
  std::map<std::string, std::shared_ptr<AudioMixerGroup>> groups_;
};

}  // namespace tobble
