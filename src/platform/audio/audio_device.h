#pragma once

#include <string>
#include <vector>

namespace tobble {

class AudioSource;

// The process's one audio output: SDL's audio subsystem (no window) with SDL2_mixer on top.
// Opened on first use and kept until Shutdown. When no real device can be opened the output
// falls back to SDL's dummy driver, with one log line, so the shell runs on silent machines.
class AudioDevice {
 public:
  static constexpr int kFrequency = 44100;
  static constexpr int kChannels = 2;
  static constexpr int kChunkSamples = 1024;

  // Starts opening the output on a thread of its own, so that the device's probe runs beside
  // the window's start-up; the next Open takes what it found. Call it on the main thread while
  // nothing else uses SDL.
  static void OpenAhead();
  // Opens the output if it is not open yet; false only when even the dummy driver failed.
  static bool Open();
  static bool IsOpen();
  // Closes the mixer and SDL's audio subsystem; the next Open starts afresh. Sources must have
  // stopped. Closing flushes what SDL's disk driver has written.
  static void Shutdown();
  // The SDL driver in use ("disk", "dummy", "pulseaudio", ...); empty while closed.
  static std::string DriverName();

  // A mixer channel of its own for one source, for the source's lifetime.
  static int AcquireChannel();
  static void ReleaseChannel(int channel);

  // The mixer has a single music stream; the source that last started music owns it.
  static AudioSource* MusicOwner();
  static void SetMusicOwner(AudioSource* source);
};

}  // namespace tobble
