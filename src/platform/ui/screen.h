#pragma once

namespace tobble {

// The size in pixels of the area the UI is drawn on: the window's, or the headless surface's.
class Screen {
 public:
  static int width();
  static int height();
  static void SetSize(int width, int height);
};

}  // namespace tobble
