/*
 * Makes the sound components known to a registry, from which scenes are built.
 */
#include "sound/register.h"

#include "engine/audio/audio_source.h"
#include "sound/sound_manager.h"

namespace tobble {
void RegisterSoundComponents(ComponentRegistry& registry) {
  registry.Register<SoundManager>();
  registry.Register<AudioSource>();
}
}  // namespace tobble
