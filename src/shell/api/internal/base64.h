#pragma once

#include <string>
#include <vector>

namespace tobble {

// RFC 4648 Base64 with "=" padding. Decoding is strict and throws CipherError.
std::string Base64Encode(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> Base64Decode(const std::string& text);

}  // namespace tobble
