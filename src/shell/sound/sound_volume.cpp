/*
 * Reads the volume settings, starting from the defaults of SoundVolume itself.
 */
#include "shell/sound/sound_volume.h"

namespace tobble {

SoundVolume SoundVolume::FromSettings(const SettingsReader& settings) {
  SoundVolume v;
  auto level = [&](const char* key, float fallback) {
    double value = settings.GetDouble(key, fallback);
    // Both ends are allowed: 0 and 1 pass, while 1.2 is reported under its key.
    if (value < 0 || value > 1) settings.Fail(key, "must be a volume from 0 to 1");
    return float(value);
  };
  v.bgm = level("bgm", v.bgm);
  v.se = level("se", v.se);
  v.voice = level("voice", v.voice);
  v.mute = settings.GetBool("mute", v.mute);
  return v;
}

}  // namespace tobble
