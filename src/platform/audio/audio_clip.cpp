/*
 * Turns encoded sound bytes into a clip that SDL_mixer can play, after checking that they are
 * whole. The container is recognised by its leading bytes, then probed on its own, and then by the
 * mixer if that is open; the first fault ends the checks. The clip keeps the encoded bytes for its
 * whole life, because music streams read straight from them, while decoded samples are made on
 * demand and freed with the clip.
 */
#include "platform/audio/audio_clip.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <array>
#include <cstring>
#include <optional>

#include "base/log.h"
#include "platform/audio/audio_device.h"

namespace tobble {
namespace {

// Each byte is widened before its shift; as a plain int, a high byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool StartsWith(const std::vector<uint8_t>& bytes, size_t at, const char* text) {
  size_t n = std::strlen(text);
  return bytes.size() >= at + n && std::memcmp(bytes.data() + at, text, n) == 0;
}

// Ogg's page checksum: CRC-32, polynomial 0x04c11db7, no reflection, zero start.
uint32_t OggCrc(uint32_t crc, const uint8_t* data, size_t size) {
  // Built once, on the first call: entry i is the effect of the byte value i after eight shifts.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  // Passing an earlier result as `crc` continues the sum, which lets the caller feed one page in
  // several pieces.
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
  return crc;
}

// Walks every Ogg page, checking its checksum, and checks that the first page opens a Vorbis
// stream with a sane identification header. Returns the reason when it does not.
std::optional<std::string> ProbeOggVorbis(const std::vector<uint8_t>& bytes) {
  constexpr size_t kPageHeader = 27;
  const uint8_t zeros[4] = {0, 0, 0, 0};
  size_t at = 0;
  bool saw_end = false;
  while (at < bytes.size()) {
    const uint8_t* page = bytes.data() + at;
    size_t left = bytes.size() - at;
    if (left < kPageHeader || std::memcmp(page, "OggS", 4) != 0 || page[4] != 0)
      return "bad Ogg page";
    size_t segments = page[26];
    if (left < kPageHeader + segments) return "truncated Ogg page";
    size_t body = 0;
    // Each table entry adds 0 to 255 bytes to the body. A page with one segment of 30 has a size
    // of 27 + 1 + 30 = 58 bytes. The length test before this loop keeps the table reads inside the
    // buffer.
    for (size_t i = 0; i < segments; ++i) body += page[kPageHeader + i];
    size_t page_size = kPageHeader + segments + body;
    if (left < page_size) return "truncated Ogg page";
    // The checksum covers the page with its own field read as zero.
    uint32_t crc = OggCrc(0, page, 22);
    crc = OggCrc(crc, zeros, 4);
    crc = OggCrc(crc, page + 26, page_size - 26);
    if (crc != ReadLE32(page + 22)) return "Ogg page checksum mismatch";
    if (at == 0) {
      if ((page[5] & 0x02) == 0) return "first Ogg page is not a stream start";
      const uint8_t* packet = page + kPageHeader + segments;
      // The length is tested first, since the reads below go up to packet[29].
      if (body < 30 || packet[0] != 0x01 || std::memcmp(packet + 1, "vorbis", 6) != 0)
        return "Ogg stream is not Vorbis";
      uint32_t version = ReadLE32(packet + 7);
      uint8_t channels = packet[11];
      uint32_t rate = ReadLE32(packet + 12);
      if (version != 0 || channels == 0 || rate == 0 || (packet[29] & 1) == 0)
        return "bad Vorbis identification header";
    }
    // Overwritten by each page, so only the last page's end flag counts. A file cut off exactly
    // between two pages has good checksums throughout and is caught by this alone.
    saw_end = (page[5] & 0x04) != 0;
    at += page_size;
  }
  if (!saw_end) return "truncated Ogg stream";
  return std::nullopt;
}

std::optional<std::string> ProbeWav(const std::vector<uint8_t>& bytes) {
  SDL_AudioSpec spec;
  Uint8* samples = nullptr;
  Uint32 length = 0;
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
  // The 1 hands `rw` to SDL, which closes it on failure too. The decoded samples serve only as
  // proof and are freed at once.
  if (!rw || !SDL_LoadWAV_RW(rw, 1, &spec, &samples, &length)) return std::string(SDL_GetError());
  SDL_FreeWAV(samples);
  return std::nullopt;
}

// With the mixer open its own decoder has the last word.
std::optional<std::string> ProbeWithMixer(const std::vector<uint8_t>& bytes) {
  if (!AudioDevice::IsOpen()) return std::nullopt;
  Mix_Music* music = Mix_LoadMUS_RW(SDL_RWFromConstMem(bytes.data(), int(bytes.size())), 1);
  if (!music) return std::string(Mix_GetError());
  Mix_FreeMusic(music);
  return std::nullopt;
}

}  // namespace

std::shared_ptr<AudioClip> AudioClip::FromBytes(std::string name, std::vector<uint8_t> bytes) {
  std::optional<Format> format;
  std::optional<std::string> fault;
  // Comes first because the probes and the decoders pass the size to SDL as an int.
  if (bytes.size() > size_t(INT32_MAX)) {
    fault = "too large";
  } else if (StartsWith(bytes, 0, "RIFF") && StartsWith(bytes, 8, "WAVE")) {
    format = Format::Wav;
    fault = ProbeWav(bytes);
  } else if (StartsWith(bytes, 0, "OggS")) {
    format = Format::OggVorbis;
    fault = ProbeOggVorbis(bytes);
  } else {
    fault = "neither OGG Vorbis nor WAV";
  }
  // Runs only when the container passed, and in that case `format` has been set, so reading it
  // below is valid.
  if (!fault) fault = ProbeWithMixer(bytes);
  if (fault) {
    Log::Error("AudioClip : cannot decode " + name + ": " + *fault);
    return nullptr;
  }
  return std::shared_ptr<AudioClip>(new AudioClip(std::move(name), *format, std::move(bytes)));
}

AudioClip::AudioClip(std::string name, Format format, std::vector<uint8_t> bytes)
    : name_(std::move(name)), format_(format), bytes_(std::move(bytes)) {}

AudioClip::~AudioClip() {
  if (chunk_) Mix_FreeChunk(chunk_);
}

Mix_Chunk* AudioClip::Chunk() {
  // A failed decode is remembered and not tried or logged again. A closed mixer is not remembered,
  // so a later call can still decode. Samples already made are returned even while the mixer is
  // closed.
  if (chunk_ || decode_failed_ || !AudioDevice::IsOpen()) return chunk_;
  chunk_ = Mix_LoadWAV_RW(SDL_RWFromConstMem(bytes_.data(), int(bytes_.size())), 1);
  if (!chunk_) {
    decode_failed_ = true;
    Log::Error("AudioClip : cannot decode " + name_ + ": " + Mix_GetError());
  }
  return chunk_;
}

_Mix_Music* AudioClip::OpenMusic() const {
  if (!AudioDevice::IsOpen()) return nullptr;
  // The stream reads from bytes_ without copying them, so the clip must outlive the music it
  // returns.
  return Mix_LoadMUS_RW(SDL_RWFromConstMem(bytes_.data(), int(bytes_.size())), 1);
}

}  // namespace tobble
