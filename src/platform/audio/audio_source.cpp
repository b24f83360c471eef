/*
 * Plays a clip either on a mixer channel of its own or on the single music stream that all
 * streaming sources share. The device records which source owns that stream, and the methods check
 * this before touching it, so one source cannot halt or change another's music. Play stops first,
 * then takes its output, sends the volume and starts.
 */
#include "platform/audio/audio_source.h"

#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>

#include "platform/audio/audio_device.h"

namespace tobble {

void AudioSource::MusicDeleter::operator()(_Mix_Music* music) const {
  Mix_FreeMusic(music);
}

AudioSource::~AudioSource() {
  Release();
}

void AudioSource::Awake() {
  if (!AudioDevice::Open()) return;
  if (!streaming_ && channel_ < 0) channel_ = AudioDevice::AcquireChannel();
}

void AudioSource::OnDestroy() {
  Release();
}

// Reached from both OnDestroy and the destructor; the resets make a second run harmless. Stop
// comes first because it needs the channel number.
void AudioSource::Release() {
  Stop();
  if (channel_ >= 0) AudioDevice::ReleaseChannel(channel_);
  channel_ = -1;
  if (group_) group_->Detach(this);
  group_.reset();
}

void AudioSource::SetClip(std::shared_ptr<AudioClip> clip) {
  if (clip == clip_) return;
  // Playback must end before the old clip is let go, since a music stream reads from that clip's
  // bytes.
  Stop();
  clip_ = std::move(clip);
}

void AudioSource::ReleaseMusic() {
  if (!music_) return;
  if (AudioDevice::MusicOwner() == this) {
    Mix_HaltMusic();
    AudioDevice::SetMusicOwner(nullptr);
  }
  music_.reset();
}

void AudioSource::Play() {
  Stop();
  if (!clip_ || !AudioDevice::IsOpen()) return;
  // Forces ApplyVolume to send the level, because another source may have changed the shared music
  // volume since.
  applied_level_ = -1;
  if (streaming_) {
    if (AudioSource* owner = AudioDevice::MusicOwner(); owner && owner != this)
      owner->ReleaseMusic();
    music_.reset(clip_->OpenMusic());
    if (!music_) return;
    // Ownership is set before ApplyVolume, which sends nothing for a streaming source that isn't
    // the owner.
    AudioDevice::SetMusicOwner(this);
    ApplyVolume();
    Mix_PlayMusic(music_.get(), loop_ ? -1 : 0);
    return;
  }
  // Covers a source that woke while the device could not open, or that gave up its channel while
  // streaming.
  if (channel_ < 0) channel_ = AudioDevice::AcquireChannel();
  Mix_Chunk* chunk = clip_->Chunk();
  if (channel_ < 0 || !chunk) return;
  ApplyVolume();
  Mix_PlayChannel(channel_, chunk, loop_ ? -1 : 0);
}

void AudioSource::Stop() {
  paused_ = false;
  if (!AudioDevice::IsOpen()) {
    music_.reset();
    return;
  }
  if (streaming_) {
    ReleaseMusic();
  } else if (channel_ >= 0) {
    Mix_Resume(channel_);
    Mix_HaltChannel(channel_);
  }
}

void AudioSource::Pause() {
  // A second Pause ends here as well, because a paused source doesn't count as playing.
  if (!IsPlaying()) return;
  paused_ = true;
  if (streaming_)
    Mix_PauseMusic();
  else
    Mix_Pause(channel_);
}

void AudioSource::UnPause() {
  if (!paused_) return;
  paused_ = false;
  if (streaming_) {
    // Another source may have taken the stream during the pause; its music must not be resumed
    // from here.
    if (AudioDevice::MusicOwner() == this) Mix_ResumeMusic();
  } else if (channel_ >= 0) {
    Mix_Resume(channel_);
  }
}

bool AudioSource::IsPlaying() const {
  if (paused_ || !clip_ || !AudioDevice::IsOpen()) return false;
  if (streaming_) return music_ && AudioDevice::MusicOwner() == this && Mix_PlayingMusic();
  // The chunk is compared too, so a channel playing something else does not count.
  return channel_ >= 0 && Mix_Playing(channel_) && Mix_GetChunk(channel_) == clip_->Chunk();
}

void AudioSource::SetVolume(float volume) {
  volume_ = std::clamp(volume, 0.0f, 1.0f);
  ApplyVolume();
}

void AudioSource::SetMute(bool mute) {
  mute_ = mute;
  ApplyVolume();
}

void AudioSource::SetOutputAudioMixerGroup(std::shared_ptr<AudioMixerGroup> group) {
  // Detaching first keeps a single entry when the same group is set again. A null group leaves the
  // source unscaled.
  if (group_) group_->Detach(this);
  group_ = std::move(group);
  if (group_) group_->Attach(this);
  ApplyVolume();
}

void AudioSource::SetStreaming(bool streaming) {
  if (streaming == streaming_) return;
  // Must run before the flag changes, since Stop uses it to choose between music and channel.
  Stop();
  streaming_ = streaming;
  if (streaming_ && channel_ >= 0) {
    AudioDevice::ReleaseChannel(channel_);
    channel_ = -1;
  }
}

int AudioSource::EffectiveLevel() const {
  if (mute_) return 0;
  float level = volume_ * (group_ ? group_->volume() : 1.0f);
  // With volume 0.5 and group volume 0.8 the level is 0.4 × 128 = 51.2, rounded to 51.
  return std::clamp(int(std::lround(level * MIX_MAX_VOLUME)), 0, MIX_MAX_VOLUME);
}

void AudioSource::ApplyVolume() {
  if (!AudioDevice::IsOpen()) return;
  int level = EffectiveLevel();
  if (level == applied_level_) return;
  if (streaming_) {
    if (AudioDevice::MusicOwner() != this) return;
    Mix_VolumeMusic(level);
  } else {
    if (channel_ < 0) return;
    Mix_Volume(channel_, level);
  }
  // Recorded only once sent; after an early return above, the next call tries again.
  applied_level_ = level;
}

}  // namespace tobble
