#pragma once

#include <memory>

#include "engine/component.h"
#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_mixer.h"

struct _Mix_Music;

namespace tobble {

// One channel of output: plays one clip at a time with its own volume, mute and loop flags,
// routed to a mixer group. A streaming source (music) decodes its clip while it plays on the
// mixer's single music stream; any other source owns a mixer channel and plays decoded samples.
// Waking opens the process's audio device if it is not open yet.
class AudioSource : public ComponentOf<AudioSource> {
 public:
  static constexpr const char* kTypeName = "AudioSource";

  AudioSource() = default;
  ~AudioSource() override;

  void Awake() override;
  void OnDestroy() override;

  const std::shared_ptr<AudioClip>& clip() const { return clip_; }
  // Changing the clip stops what plays.
  void SetClip(std::shared_ptr<AudioClip> clip);

  // Starts the clip from its beginning (also when paused or playing).
  void Play();
  void Stop();
  void Pause();
  // Resumes a paused clip where it stood.
  void UnPause();
  // Playing and not paused; false once a clip that does not loop has played out.
  bool IsPlaying() const;
  bool IsPaused() const { return paused_; }

  // Taken into account by the next Play.
  bool loop() const { return loop_; }
  void SetLoop(bool loop) { loop_ = loop; }
  float volume() const { return volume_; }
  void SetVolume(float volume);
  bool mute() const { return mute_; }
  void SetMute(bool mute);

  const std::shared_ptr<AudioMixerGroup>& OutputAudioMixerGroup() const { return group_; }
  void SetOutputAudioMixerGroup(std::shared_ptr<AudioMixerGroup> group);

  bool streaming() const { return streaming_; }
  // Only while nothing plays.
  void SetStreaming(bool streaming);

  // The 0..128 mixer level it sends: volume × group volume, or 0 when muted.
  int EffectiveLevel() const;
  // Sends the level to the mixer (the group calls it when its volume changes).
  void ApplyVolume();
  int channel() const { return channel_; }

 private:
  struct MusicDeleter {
    void operator()(_Mix_Music* music) const;
  };
  void ReleaseMusic();
  void Release();

  std::shared_ptr<AudioClip> clip_;
  std::shared_ptr<AudioMixerGroup> group_;
  std::unique_ptr<_Mix_Music, MusicDeleter> music_;
  float volume_ = 1;
  bool mute_ = false;
  bool loop_ = false;
  bool streaming_ = false;
  bool paused_ = false;
  int channel_ = -1;
  int applied_level_ = -1;
};

}  // namespace tobble
