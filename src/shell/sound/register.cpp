/*
 * Makes SoundManager and AudioSource, the component its channels are made of, known to the
 * registry.
 */
#include "shell/sound/register.h"

#include "platform/audio/audio_source.h"
#include "shell/sound/sound_manager.h"

namespace tobble {
void RegisterSoundComponents(ComponentRegistry& registry) {
  registry.Register<SoundManager>();
  registry.Register<AudioSource>();
}
}  // namespace tobble
