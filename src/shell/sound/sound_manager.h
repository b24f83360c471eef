#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/audio_mixer.h"
#include "platform/audio/audio_source.h"
#include "shell/foundation/singleton_component.h"
#include "shell/sound/sound_volume.h"

namespace tobble {

// A clip name that no clip of the asked kind bears.
class ClipNotFoundError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// Plays the game's audio for the page: one music track with fades and cross-fades, effects on
// a pool of 16 channels and voice lines on another 16. Requests to play effects and voices
// queue and start one of each per frame.
class SoundManager : public SingletonComponent<SoundManager> {
 public:
  static constexpr const char* kTypeName = "SoundManager";
  using ClipList = std::vector<std::shared_ptr<AudioClip>>;

  // Scene settings: "audioMixer" {group: volume}, "bgmGroup", "seGroup", "voiceGroup" (group
  // names) and "volume" {bgm, se, voice, mute}.
  void Configure(const SettingsReader& settings) override;
  void Update() override;
  // Out of sight, whatever plays is paused (and anything the page starts meanwhile), effect
  // requests are dropped and voice requests wait; back in sight, what was paused here resumes.
  void OnApplicationPause(bool paused) override;

  // Takes the clip lists that the audio bundle loader holds for the user's language. Virtual so
  // the boot's handling of a failing sound start can be driven exactly. Nothing is decoded
  // here: an effect or voice is decoded when it is first played, and the rest a few at a time
  // in the frames after (within kDecodeBudgetSeconds a frame), so no frame waits for them all.
  virtual void Init();
  // Same, from the given lists (music, effects, voice), keeping their order.
  void Init(const ClipList& bgm, const ClipList& se, const ClipList& voice);

  int32_t GetSeIndex(const std::string& name) const;
  int32_t GetBgmIndex(const std::string& name) const;
  int32_t GetVoiceIndex(const std::string& name) const;

  void PlayBGM(const std::string& name, bool loop);
  void PlayBGM(int32_t index, bool loop);
  void StopBGM();
  void FadeInBGM(double seconds, const std::string& name);
  void FadeOutBGM(double seconds);
  void CrossFadeBGM(double seconds, const std::string& name);
  void PauseBGM();
  void ResumeBGM();

  void PlaySE(const std::string& name, bool loop);
  void PlaySE(int32_t index, bool loop);
  void PlayVOICE(const std::string& name);
  void PlayVOICE(int32_t index);
  void StopSE();
  void StopVOICE();
  void ClearAllSeReset();
  void ClearAllVoiceReset();

  // The channels, for whoever needs to look at what plays.
  AudioSource* BgmSource() const { return bgmSource.get(); }
  AudioSource* SeSource(int i) const { return seSources.at(i).get(); }
  AudioSource* VoiceSource(int i) const { return voiceSources.at(i).get(); }

  std::shared_ptr<AudioMixer> audioMixer;
  std::shared_ptr<AudioMixerGroup> bgmGroup;
  std::shared_ptr<AudioMixerGroup> seGroup;
  std::shared_ptr<AudioMixerGroup> voiceGroup;
  SoundVolume volume;
  ClipList seClips;
  ClipList bgmClips;
  ClipList voiceClips;
  std::unordered_map<std::string, int32_t> seIndexes;
  std::unordered_map<std::string, int32_t> bgmIndexes;
  std::unordered_map<std::string, int32_t> voiceIndexes;
  static constexpr int cNumChannel = 16;
  static constexpr double kDecodeBudgetSeconds = 0.004;
  ComponentRef<AudioSource> bgmSource;
  std::array<ComponentRef<AudioSource>, cNumChannel> seSources;
  std::array<ComponentRef<AudioSource>, cNumChannel> voiceSources;
  std::deque<SEParam> seRequestQueue;
  std::deque<int32_t> voiceRequestQueue;
  bool isFadePlaying = false;
  bool isFadeStopping = false;
  bool isCrossFade = false;
  double fadeInSeconds = 1.0;
  double fadeOutSeconds = 1.0;
  double crossFadeSeconds = 1.0;
  std::optional<std::string> nextSource;
  double fadeDeltaTime = 0;
  float baseVolume = 1;
  // The channels paused because the game went out of sight.
  std::vector<ComponentRef<AudioSource>> heldSources;

 protected:
  void OnAwake() override;

 private:
  void UpdateSteps();
  // Decodes waiting effects and voices until the frame's budget is spent (one at least).
  void DecodeSome();

  // Effects and voices not yet decoded, next first.
  std::deque<std::shared_ptr<AudioClip>> undecoded_;

  // Pauses every channel that plays and remembers it; true when one was.
  bool HoldPlaying();
  void EndFadeOut();
  void playSeImpl(int32_t index, bool loop);
  void playVoiceImpl(int32_t index);
};

}  // namespace tobble
