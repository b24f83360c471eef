/*
 * Drives one streaming music channel and two pools of sixteen channels, for effects and for
 * voices. Init fills the clip lists and the name indexes, which the Play methods need before they
 * can find a clip. Music calls act on their channel at once, while effect and voice calls only
 * queue, and Update starts at most one of each per frame. Update also steps the fades, which move
 * volume.bgm between zero and baseVolume, and then hands the volumes to the channels. While the
 * application is paused, playing channels are collected in heldSources, to be resumed on return.
 */
#include "shell/sound/sound_manager.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "engine/engine.h"
#include "shell/content/asset_bundle_manager.h"

namespace tobble {
namespace {

const char* const kDefaultGroups[] = {"Music", "Effects", "Voice"};

// Finds the group under the name set for the key, or under the fallback; a name the mixer lacks is
// reported against that key.
std::shared_ptr<AudioMixerGroup> RequireGroup(const SettingsReader& settings,
                                              const AudioMixer& mixer, const char* key,
                                              const char* fallback) {
  std::string name = settings.GetString(key, fallback);
  auto group = mixer.FindGroup(name);
  if (!group) settings.Fail(key, "names no group of the audioMixer: '" + name + "'");
  return group;
}

// Throws for an unknown name, so the caller learns of it, whereas an index out of range is ignored
// without an error when it comes to playing.
int32_t Lookup(const std::unordered_map<std::string, int32_t>& indexes, const std::string& name,
               const char* kind) {
  auto it = indexes.find(name);
  if (it == indexes.end())
    throw ClipNotFoundError(std::string("SoundManager : no ") + kind + " clip named '" + name +
                            "'");
  return it->second;
}

// Maps each name to its position in the list; of two clips with the same name the later one wins.
// Every entry is dereferenced, so the list must hold no null.
void BuildIndexes(const SoundManager::ClipList& clips,
                  std::unordered_map<std::string, int32_t>& indexes) {
  indexes.clear();
  for (size_t i = 0; i < clips.size(); ++i) indexes[clips[i]->name()] = int32_t(i);
}

// Fraction of a fade done; a fade of no length is done at once.
float FadeRatio(double elapsed, double seconds) {
  if (seconds <= 0) return 1.0f;
  return float(elapsed / seconds);
}

}  // namespace

void SoundManager::Configure(const SettingsReader& settings) {
  nlohmann::json groups = nlohmann::json::object();
  for (const char* name : kDefaultGroups) groups[name] = 1.0;
  // The mixer has to exist before the group lookups below; the default groups all stand at 1.0.
  audioMixer =
      AudioMixer::FromJson(settings.GetJson("audioMixer", nlohmann::json::value_t::object, groups),
                           settings.Context() + ": audioMixer");
  bgmGroup = RequireGroup(settings, *audioMixer, "bgmGroup", kDefaultGroups[0]);
  seGroup = RequireGroup(settings, *audioMixer, "seGroup", kDefaultGroups[1]);
  voiceGroup = RequireGroup(settings, *audioMixer, "voiceGroup", kDefaultGroups[2]);
  if (settings.Has("volume")) {
    nlohmann::json v = settings.GetJson("volume", nlohmann::json::value_t::object, {});
    volume = SoundVolume::FromSettings(SettingsReader(v, settings.Context() + ": volume"));
  }
}

void SoundManager::OnAwake() {
  if (!audioMixer) {
    // Created from code rather than from the scene: the default mixer.
    audioMixer = std::make_shared<AudioMixer>();
    bgmGroup = audioMixer->AddGroup(kDefaultGroups[0], 1);
    seGroup = audioMixer->AddGroup(kDefaultGroups[1], 1);
    voiceGroup = audioMixer->AddGroup(kDefaultGroups[2], 1);
  }
  // Fades overwrite volume.bgm, so the configured level is kept here for them to scale and for
  // StopBGM to restore.
  baseVolume = volume.bgm;
  AudioSource& bgm = gameObject().AddComponent<AudioSource>();
  bgm.SetStreaming(true);
  bgm.SetOutputAudioMixerGroup(bgmGroup);
  bgm.SetLoop(true);
  bgmSource = &bgm;
  for (auto& slot : seSources) {
    AudioSource& source = gameObject().AddComponent<AudioSource>();
    source.SetOutputAudioMixerGroup(seGroup);
    slot = &source;
  }
  for (auto& slot : voiceSources) {
    AudioSource& source = gameObject().AddComponent<AudioSource>();
    source.SetOutputAudioMixerGroup(voiceGroup);
    slot = &source;
  }
}

void SoundManager::Init() {
  const AssetBundleManager& bundles = AssetBundleManager::Instance();
  Init(bundles.bgmClip(), bundles.seClip(), bundles.voiceClip());
}

void SoundManager::Init(const ClipList& bgm, const ClipList& se, const ClipList& voice) {
  // Clips still waiting from an earlier Init would otherwise be decoded as well.
  undecoded_.clear();
  auto copy = [this](const ClipList& from, ClipList& to, bool decode) {
    to.clear();
    for (const auto& clip : from) {
      if (!clip) continue;
      // Effects and voices keep their samples once decoded, later (music stays compressed).
      // One that will not decode then plays nothing; its clip logs why, once.
      if (decode && !clip->IsDecoded()) undecoded_.push_back(clip);
      to.push_back(clip);
    }
  };
  copy(bgm, bgmClips, false);
  copy(se, seClips, true);
  copy(voice, voiceClips, true);
  // Indexes are built from the copies, after nulls are dropped: {A, null, B} becomes {A, B}, so B
  // gets 1, its place in the list that is played from.
  BuildIndexes(seClips, seIndexes);
  BuildIndexes(bgmClips, bgmIndexes);
  BuildIndexes(voiceClips, voiceIndexes);
}

int32_t SoundManager::GetSeIndex(const std::string& name) const {
  return Lookup(seIndexes, name, "se");
}
int32_t SoundManager::GetBgmIndex(const std::string& name) const {
  return Lookup(bgmIndexes, name, "bgm");
}
int32_t SoundManager::GetVoiceIndex(const std::string& name) const {
  return Lookup(voiceIndexes, name, "voice");
}

void SoundManager::Update() {
  try {
    UpdateSteps();
  } catch (const std::exception& e) {
    // Ends this frame's update; the remaining steps run again next frame.
    Log::Info(e.what());
  }
}

void SoundManager::DecodeSome() {
  // Until the audio device is open the clips just stay queued.
  if (undecoded_.empty() || !AudioDevice::IsOpen()) return;
  const auto start = std::chrono::steady_clock::now();
  const auto budget = std::chrono::duration<double>(kDecodeBudgetSeconds);
  // The clock is read only between clips, so the last one may overrun. With clips of 1.5 ms, three
  // run (4.5 ms in all, past the 4 ms budget) and the fourth waits for the next frame.
  do {
    std::shared_ptr<AudioClip> clip = std::move(undecoded_.front());
    // Taken off the queue before decoding, so a clip that throws is not tried again each frame.
    undecoded_.pop_front();
    clip->Chunk();  // a clip already played is decoded: nothing to do
  } while (!undecoded_.empty() && std::chrono::steady_clock::now() - start < budget);
}

bool SoundManager::HoldPlaying() {
  bool held = false;
  auto hold = [&](const ComponentRef<AudioSource>& slot) {
    AudioSource* source = slot.get();
    if (!source || !source->IsPlaying()) return;
    source->Pause();
    heldSources.push_back(slot);
    held = true;
  };
  hold(bgmSource);
  for (auto& s : voiceSources) hold(s);
  for (auto& s : seSources) hold(s);
  return held;
}

void SoundManager::OnApplicationPause(bool paused) {
  if (paused) {
    HoldPlaying();
    Log::Info("SoundManager : out of sight, sound paused");
    return;
  }
  // A held channel that was stopped in the meantime is no longer paused and stays silent.
  for (auto& slot : heldSources)
    if (AudioSource* source = slot.get(); source && source->IsPaused()) source->UnPause();
  heldSources.clear();
  Log::Info("SoundManager : back in sight, sound resumed");
}

void SoundManager::UpdateSteps() {
  DecodeSome();
  AudioSource* bgm = bgmSource.get();
  if (bgm) bgm->SetMute(volume.mute);
  for (auto& s : seSources)
    if (s) s->SetMute(volume.mute);
  for (auto& s : voiceSources)
    if (s) s->SetMute(volume.mute);

  const double dt = double(float(engine().time().deltaTime));
  if (isFadePlaying) {
    // With fadeInSeconds at 2 and baseVolume at 0.8, 0.5 seconds elapsed gives a ratio of 0.25 and
    // a volume of 0.2. The last step is cut back to the fade's length, so the ratio ends at 1 and
    // does not overshoot.
    fadeDeltaTime += dt;
    if (fadeDeltaTime >= fadeInSeconds) {
      fadeDeltaTime = std::max(fadeInSeconds, 0.0);
      isFadePlaying = false;
    }
    volume.bgm = baseVolume * FadeRatio(fadeDeltaTime, fadeInSeconds);
  }
  if (isFadeStopping) {
    fadeDeltaTime += dt;
    if (fadeDeltaTime >= fadeOutSeconds) {
      // For a cross-fade this also starts the next track and its fade-in. As the fade-in step
      // above has already run, the new fade counts its first time in the next frame.
      EndFadeOut();
    } else {
      volume.bgm = baseVolume * (1 - FadeRatio(fadeDeltaTime, fadeOutSeconds));
    }
  }

  // Set after the fade steps, so the channel gets this frame's level and not the last one's.
  if (bgm) bgm->SetVolume(volume.bgm);
  for (auto& s : seSources)
    if (s) s->SetVolume(volume.se);
  for (auto& s : voiceSources)
    if (s) s->SetVolume(volume.voice);

  if (engine().ApplicationPaused()) {
    // Nothing sounds out of sight: what the page started since is held too, an effect would
    // be heard too late to mean anything, a voice line waits for the player.
    HoldPlaying();
    seRequestQueue.clear();
    return;
  }
  if (!seRequestQueue.empty()) {
    SEParam request = seRequestQueue.front();
    // Removed before playing, so a request is tried once, even if starting it fails.
    seRequestQueue.pop_front();
    playSeImpl(request.id, request.loop);
  }
  if (!voiceRequestQueue.empty()) {
    int32_t index = voiceRequestQueue.front();
    voiceRequestQueue.pop_front();
    playVoiceImpl(index);
  }
}

// Takes the first idle channel; with all sixteen busy the request is dropped, and no playing
// effect is cut off.
void SoundManager::playSeImpl(int32_t index, bool loop) {
  if (index < 0 || size_t(index) >= seClips.size()) return;
  for (auto& slot : seSources) {
    AudioSource* source = slot.get();
    if (!source || source->IsPlaying()) continue;
    source->SetClip(seClips[size_t(index)]);
    source->SetLoop(loop);
    source->Play();
    return;
  }
}

// Like playSeImpl, drops the line when no channel is idle.
void SoundManager::playVoiceImpl(int32_t index) {
  if (index < 0 || size_t(index) >= voiceClips.size()) return;
  for (auto& slot : voiceSources) {
    AudioSource* source = slot.get();
    if (!source || source->IsPlaying()) continue;
    source->SetClip(voiceClips[size_t(index)]);
    source->Play();
    return;
  }
}

void SoundManager::PlayBGM(const std::string& name, bool loop) {
  PlayBGM(GetBgmIndex(name), loop);
}

void SoundManager::PlayBGM(int32_t index, bool loop) {
  if (index < 0 || size_t(index) >= bgmClips.size()) return;
  AudioSource* bgm = bgmSource.get();
  // Asking for the track already set changes nothing: it neither restarts nor takes the new loop
  // value.
  if (!bgm || bgm->clip() == bgmClips[size_t(index)]) return;
  bgm->Stop();
  bgm->SetClip(bgmClips[size_t(index)]);
  bgm->SetLoop(loop);
  bgm->Play();
  if (engine().ApplicationPaused()) HoldPlaying();  // not a sample while out of sight
}

void SoundManager::StopBGM() {
  if (AudioSource* bgm = bgmSource.get()) {
    bgm->Stop();
    // Without this, PlayBGM would see the same clip still set and refuse to start it again.
    bgm->SetClip(nullptr);
  }
  volume.bgm = baseVolume;
  // Second half of a cross-fade. value_or yields a copy, so the name outlives the reset of
  // nextSource inside FadeInBGM.
  if (isCrossFade) FadeInBGM(crossFadeSeconds * 0.5, nextSource.value_or(std::string()));
}

// A fade of no length completes inside the call that starts it.
void SoundManager::FadeInBGM(double seconds, const std::string& name) {
  fadeInSeconds = seconds;
  fadeDeltaTime = 0;
  isFadePlaying = seconds > 0;
  volume.bgm = seconds > 0 ? 0.0f : baseVolume;
  if (isCrossFade) {
    // Cleared before PlayBGM, which throws for an unknown name; left set, it would make every
    // later StopBGM start a fade-in again.
    isCrossFade = false;
    crossFadeSeconds = 0;
    nextSource.reset();
  }
  // The channel takes the working volume before it starts, not at the next update: the first
  // mixed sample of a fade-in is silent.
  if (AudioSource* bgm = bgmSource.get()) bgm->SetVolume(volume.bgm);
  PlayBGM(name, true);
}

void SoundManager::FadeOutBGM(double seconds) {
  fadeDeltaTime = 0;
  fadeOutSeconds = seconds;
  isFadeStopping = true;
  // EndFadeOut stops the track at once, without waiting for an update.
  if (seconds <= 0) EndFadeOut();
}

// Splits the time evenly: 4 seconds means 2 to fade out the current track and 2 to fade in the
// next. The name is not looked up until the fade-out ends, so an unknown one throws only then,
// after the old track has stopped.
void SoundManager::CrossFadeBGM(double seconds, const std::string& name) {
  nextSource = name;
  fadeDeltaTime = 0;
  isFadeStopping = true;
  isCrossFade = true;
  fadeOutSeconds = seconds * 0.5;
  crossFadeSeconds = seconds;
  if (fadeOutSeconds <= 0) EndFadeOut();
}

void SoundManager::EndFadeOut() {
  fadeDeltaTime = 0;
  // Must be off before StopBGM, which may throw while starting the next track; otherwise the
  // fade-out would end anew every frame.
  isFadeStopping = false;
  StopBGM();
}

// Dropping the channel from heldSources matters because OnApplicationPause resumes whatever held
// channel is still paused, whoever paused it.
void SoundManager::PauseBGM() {
  AudioSource* bgm = bgmSource.get();
  if (!bgm) return;
  bgm->Pause();
  // Paused by the game itself: it stays so on return.
  std::erase_if(heldSources, [bgm](const ComponentRef<AudioSource>& s) { return s.get() == bgm; });
}

void SoundManager::ResumeBGM() {
  if (AudioSource* bgm = bgmSource.get()) bgm->UnPause();
}

void SoundManager::PlaySE(const std::string& name, bool loop) {
  PlaySE(GetSeIndex(name), loop);
}

void SoundManager::PlaySE(int32_t index, bool loop) {
  SEParam request{index, loop};
  // A request equal to one still waiting is dropped, so the same effect asked for twice before an
  // update sounds once.
  if (std::find(seRequestQueue.begin(), seRequestQueue.end(), request) != seRequestQueue.end())
    return;
  seRequestQueue.push_back(request);
}

void SoundManager::PlayVOICE(const std::string& name) {
  PlayVOICE(GetVoiceIndex(name));
}

// The index is not checked here but in playVoiceImpl, when its turn comes.
void SoundManager::PlayVOICE(int32_t index) {
  if (std::find(voiceRequestQueue.begin(), voiceRequestQueue.end(), index) !=
      voiceRequestQueue.end())
    return;
  voiceRequestQueue.push_back(index);
}

void SoundManager::StopSE() {
  // Emptied as well as the channels, or a waiting effect would start at the next update.
  seRequestQueue.clear();
  for (auto& slot : seSources) {
    if (AudioSource* source = slot.get()) {
      source->Stop();
      source->SetClip(nullptr);
    }
  }
}

void SoundManager::StopVOICE() {
  voiceRequestQueue.clear();
  for (auto& slot : voiceSources) {
    if (AudioSource* source = slot.get()) {
      source->Stop();
      source->SetClip(nullptr);
    }
  }
}

// Drops only what waits; effects already playing go on.
void SoundManager::ClearAllSeReset() {
  seRequestQueue.clear();
}
void SoundManager::ClearAllVoiceReset() {
  voiceRequestQueue.clear();
}

}  // namespace tobble
