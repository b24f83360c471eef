/*
 * Turns a hex colour into float channels, checking length, prefix and digits first so that a
 * rejected string leaves the output untouched.
 */
#include "platform/ui/geometry.h"

#include <cctype>

namespace tobble {

bool ParseColor(const std::string& text, Color& out) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return false;
  for (size_t i = 1; i < text.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  // The digits are already checked, so stoi cannot throw; "80" gives 128 / 255, about 0.502.
  auto channel = [&](size_t at) { return std::stoi(text.substr(at, 2), nullptr, 16) / 255.0f; };
  out.r = channel(1);
  out.g = channel(3);
  out.b = channel(5);
  out.a = text.size() == 9 ? channel(7) : 1.0f;
  return true;
}

}  // namespace tobble
