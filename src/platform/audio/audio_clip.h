#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Mix_Chunk;
struct _Mix_Music;

namespace tobble {

// One sound asset: its name and its encoded bytes (OGG Vorbis or WAV). Music keeps the bytes
// compressed and decodes them while it plays; an effect or voice decodes them once, on first
// use with the mixer open, and keeps the samples.
class AudioClip {
 public:
  enum class Format { Wav, OggVorbis };

  // nullptr, with one log line naming the asset, when `bytes` are not a decodable OGG Vorbis
  // or WAV file. Without an open mixer only the container is checked; with one, the mixer's
  // own decoder must accept the bytes as well.
  static std::shared_ptr<AudioClip> FromBytes(std::string name, std::vector<uint8_t> bytes);

  ~AudioClip();
  AudioClip(const AudioClip&) = delete;
  AudioClip& operator=(const AudioClip&) = delete;

  const std::string& name() const { return name_; }
  Format format() const { return format_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // The decoded samples, made on first call (needs the mixer open). nullptr when the mixer is
  // closed or the bytes do not decode (logged once).
  Mix_Chunk* Chunk();
  bool IsDecoded() const { return chunk_ != nullptr; }

  // A fresh music stream over the kept bytes; the caller owns it (Mix_FreeMusic).
  // nullptr when the mixer is closed or the bytes do not decode.
  _Mix_Music* OpenMusic() const;

 private:
  AudioClip(std::string name, Format format, std::vector<uint8_t> bytes);

  std::string name_;
  Format format_;
  std::vector<uint8_t> bytes_;
  Mix_Chunk* chunk_ = nullptr;
  bool decode_failed_ = false;
};

}  // namespace tobble
