/*
 * Converts points between world and screen with one scale for both axes; the camera's x and y land
 * at the screen's centre, and z passes through unchanged.
 */
#include "platform/ui/camera.h"

#include "platform/ui/screen.h"

namespace tobble {

void Camera::Configure(const SettingsReader& settings) {
  orthographicSize = static_cast<float>(settings.GetDouble("orthographicSize", orthographicSize));
  x = static_cast<float>(settings.GetDouble("x", x));
  y = static_cast<float>(settings.GetDouble("y", y));
  if (orthographicSize <= 0) settings.Fail("orthographicSize", "must be greater than 0");
}

float Camera::WorldUnitsPerPixel() const {
  // orthographicSize is half the visible height: size 5 on a screen 1000 pixels high gives 2 * 5 /
  // 1000 = 0.01 units per pixel.
  return 2.0f * orthographicSize / static_cast<float>(Screen::height());
}

Vector3 Camera::WorldToScreenPoint(const Vector3& world) const {
  const float upp = WorldUnitsPerPixel();
  return {(world.x - x) / upp + Screen::width() * 0.5f,
          (world.y - y) / upp + Screen::height() * 0.5f, world.z};
}

Vector3 Camera::ScreenToWorldPoint(const Vector3& screen) const {
  const float upp = WorldUnitsPerPixel();
  return {(screen.x - Screen::width() * 0.5f) * upp + x,
          (screen.y - Screen::height() * 0.5f) * upp + y, screen.z};
}

}  // namespace tobble
