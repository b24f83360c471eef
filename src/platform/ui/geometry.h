#pragma once

#include <string>

namespace tobble {

struct Vector2 {
  float x = 0;
  float y = 0;
};

struct Vector3 {
  float x = 0;
  float y = 0;
  float z = 0;
};

// Straight (not premultiplied) RGBA, each 0..1.
struct Color {
  float r = 1;
  float g = 1;
  float b = 1;
  float a = 1;
};

// "#rrggbb" or "#rrggbbaa"; false when `text` is neither.
bool ParseColor(const std::string& text, Color& out);

}  // namespace tobble
