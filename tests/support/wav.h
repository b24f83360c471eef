/*
 * Builds a mono WAV in memory through one advancing offset, so the order of the calls is the file
 * layout.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace tobble::testing {

// 16-bit PCM WAV bytes from mono samples.
inline std::vector<uint8_t> MakeWav(const std::vector<int16_t>& samples, int rate) {
  const uint32_t data_bytes = uint32_t(samples.size() * 2);
  std::vector<uint8_t> out(44 + data_bytes);
  size_t at = 0;
  auto put = [&](uint32_t v, int bytes) {
    // Low byte first on any host: 0x0102 in 2 bytes goes out as 02 01.
    for (int i = 0; i < bytes; ++i) out[at++] = uint8_t(v >> (8 * i));
  };
  auto text = [&](const char* s) {
    for (int i = 0; i < 4; ++i) out[at++] = uint8_t(s[i]);
  };
  text("RIFF");
  // The 44 header bytes less the first 8.
  put(36 + data_bytes, 4);
  text("WAVE");
  text("fmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(uint32_t(rate), 4);
  put(uint32_t(rate * 2), 4);
  put(2, 2);
  put(16, 2);
  text("data");
  put(data_bytes, 4);
  for (int16_t s : samples) put(uint16_t(s), 2);
  return out;
}

}  // namespace tobble::testing
