#pragma once

#include <cstdint>

#include "base/config_error.h"

namespace tobble {

// The volumes in force; the scene may give other starting values.
struct SoundVolume {
  float bgm = 1;
  float se = 1;
  float voice = 1;
  bool mute = false;

  void Rest() {
    mute = false;
    voice = 1;
    bgm = 1;
    se = 1;
  }

  // Reads {"bgm", "se", "voice", "mute"} from the scene; missing keys keep their defaults.
  static SoundVolume FromSettings(const SettingsReader& settings);
};

// One waiting effect request.
struct SEParam {
  int32_t id = 0;
  bool loop = false;

  friend bool operator==(const SEParam&, const SEParam&) = default;
};

}  // namespace tobble
