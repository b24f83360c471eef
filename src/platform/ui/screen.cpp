/*
 * Holds one process-wide UI size, 960 by 640 until set.
 */
#include "platform/ui/screen.h"

namespace tobble {
namespace {
int g_width = 960;
int g_height = 640;
}  // namespace

int Screen::width() {
  return g_width;
}
int Screen::height() {
  return g_height;
}
void Screen::SetSize(int width, int height) {
  // Each axis is checked alone: SetSize(0, 700) changes only the height.
  if (width > 0) g_width = width;
  if (height > 0) g_height = height;
}

}  // namespace tobble
