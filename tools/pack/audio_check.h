#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tobble::pack {

// Decodes an asset with the shell's own decoder (SDL_mixer, on SDL's dummy output, so no sound
// card is needed): as a stream, as music plays, and whole, as an effect is played. "" when both
// work, otherwise what the decoder said. Opens the audio output on first use; it logs nothing.
std::string AudioFault(const std::string& asset_name, const std::vector<std::uint8_t>& bytes);

}  // namespace tobble::pack
