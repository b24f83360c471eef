#include "platform/audio/audio_device.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include "base/log.h"
#include "platform/audio/internal/alsa_messages.h"

namespace tobble {
namespace {

struct DeviceState {
  bool open = false;
  std::future<bool> ahead;  // an opening started by OpenAhead, not yet taken
  std::vector<int> free_channels;
  int allocated = 0;
  AudioSource* music_owner = nullptr;
};

DeviceState& State() {
  static DeviceState state;
  return state;
}

bool OpenMixer() {
  if (Mix_OpenAudioDevice(AudioDevice::kFrequency, AUDIO_S16SYS, AudioDevice::kChannels,
                          AudioDevice::kChunkSamples, nullptr, 0) != 0) {
    return false;
  }
  Mix_AllocateChannels(0);
  return true;
}

bool InitAudio() {
  return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

// SDL's audio subsystem is not tied to the thread that starts it: this runs on any one thread
// while no other touches SDL.
bool OpenOutput() {
  RouteAlsaMessagesToLog();
  // SDL's choice first (it honours SDL_AUDIODRIVER), then the dummy driver.
  bool opened = InitAudio() && OpenMixer();
  if (!opened) {
    std::string why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    opened = InitAudio() && OpenMixer();
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    if (opened) Log::Info("Audio : no audio device (" + why + "); playing silently");
  }
  if (!opened) {
    Log::Error(std::string("Audio : cannot open audio output: ") + SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  Mix_Init(MIX_INIT_OGG);
  return true;
}

// Close the output before the process tears down, so the audio thread never mixes from memory
// that is going away.
void CloseAtExit() {
  static const bool closes_at_exit = [] { return std::atexit(AudioDevice::Shutdown) == 0; }();
  (void)closes_at_exit;
}

}  // namespace

void AudioDevice::OpenAhead() {
  DeviceState& state = State();
  if (state.open || state.ahead.valid()) return;
  CloseAtExit();
  state.ahead = std::async(std::launch::async, [] {
    const bool opened = OpenOutput();
    SDL_TLSCleanup();  // SDL keeps an error buffer per thread; this one ends here
    return opened;
  });
}

bool AudioDevice::Open() {
  DeviceState& state = State();
  if (state.open) return true;
  const bool opened = state.ahead.valid() ? state.ahead.get() : OpenOutput();
  if (!opened) return false;
  CloseAtExit();
  state.open = true;
  state.allocated = 0;
  state.free_channels.clear();
  state.music_owner = nullptr;
  return true;
}

bool AudioDevice::IsOpen() {
  return State().open;
}

void AudioDevice::Shutdown() {
  DeviceState& state = State();
  // An opening that nobody took is closed like any other.
  if (state.ahead.valid()) state.open = state.ahead.get() || state.open;
  if (!state.open) return;
  Mix_HaltChannel(-1);
  Mix_HaltMusic();
  Mix_CloseAudio();
  Mix_Quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  state = DeviceState{};
}

std::string AudioDevice::DriverName() {
  if (!State().open) return {};
  const char* name = SDL_GetCurrentAudioDriver();
  return name ? name : "";
}

int AudioDevice::AcquireChannel() {
  DeviceState& state = State();
  if (!state.open) return -1;
  if (!state.free_channels.empty()) {
    // Lowest first, so channel numbers stay small and stable.
    auto it = std::min_element(state.free_channels.begin(), state.free_channels.end());
    int channel = *it;
    state.free_channels.erase(it);
    return channel;
  }
  int channel = state.allocated++;
  Mix_AllocateChannels(state.allocated);
  return channel;
}

void AudioDevice::ReleaseChannel(int channel) {
  DeviceState& state = State();
  if (!state.open || channel < 0 || channel >= state.allocated) return;
  Mix_HaltChannel(channel);
  state.free_channels.push_back(channel);
}

AudioSource* AudioDevice::MusicOwner() {
  return State().music_owner;
}
void AudioDevice::SetMusicOwner(AudioSource* source) {
  State().music_owner = source;
}

}  // namespace tobble
