#include "audio_check.h"

#include <cstdlib>
#include <string_view>

#include "base/log.h"
#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_device.h"

namespace tobble::pack {
namespace {

// The decoder's last complaint, which it gives as a log line.
struct LastLogLine {
  std::string text;
  int listener = Log::AddListener([this](LogLevel, std::string_view line) { text = line; });
  ~LastLogLine() { Log::RemoveListener(listener); }
};

bool OpenSilentOutput() {
  static const bool opened = [] {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Log::SetStderrEnabled(false);
    return AudioDevice::Open();
  }();
  return opened;
}

}  // namespace

std::string AudioFault(const std::string& asset_name, const std::vector<std::uint8_t>& bytes) {
  if (!OpenSilentOutput()) return "cannot open SDL's dummy audio output to decode it";
  LastLogLine said;
  auto clip = AudioClip::FromBytes(asset_name, bytes);
  if (clip && clip->Chunk()) return "";
  std::string why = said.text;
  // "AudioClip : cannot decode NAME: REASON" -> "does not decode as audio: REASON".
  const std::string prefix = "AudioClip : cannot decode " + asset_name + ": ";
  if (why.rfind(prefix, 0) == 0) why = why.substr(prefix.size());
  return "does not decode as audio" + (why.empty() ? std::string() : ": " + why);
}

}  // namespace tobble::pack
