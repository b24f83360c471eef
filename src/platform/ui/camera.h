#pragma once

#include "engine/engine.h"
#include "platform/ui/geometry.h"

namespace tobble {

// An orthographic camera looking down -z: `orthographicSize` world units from the centre of the
// view to its top edge, centred on (x, y). Screen points have their origin at the bottom left.
class Camera : public ComponentOf<Camera> {
 public:
  static constexpr const char* kTypeName = "Camera";

  float orthographicSize = 5.0f;
  float x = 0;
  float y = 0;

  void Configure(const SettingsReader& settings) override;
  // World units per screen pixel at the current screen size.
  float WorldUnitsPerPixel() const;
  Vector3 WorldToScreenPoint(const Vector3& world) const;
  Vector3 ScreenToWorldPoint(const Vector3& screen) const;
};

}  // namespace tobble
