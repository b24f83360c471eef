#pragma once

#include <array>
#include <string>

#include "engine/engine.h"
#include "platform/ui/geometry.h"

namespace tobble {

class Camera;
class Canvas;

// A rectangle on a canvas: its centre (x, y) offset from the canvas centre and its size, in the
// canvas's reference units, y growing upward. `canvas` names the object carrying the Canvas;
// without it the rectangle belongs to a Canvas on its own object. On an overlay canvas,
// "anchor" ("top-left", "top", "bottom-right", ...) measures the offset from that edge or
// corner of the screen instead, so the rectangle stays at the window's edge at any shape.
class RectTransform : public ComponentOf<RectTransform> {
 public:
  static constexpr const char* kTypeName = "RectTransform";

  float x = 0;
  float y = 0;
  float width = 100;
  float height = 100;
  // Where (x, y) is measured from, per axis: -1 the left or bottom edge, 0 the centre, 1 the
  // right or top edge.
  int anchorX = 0;
  int anchorY = 0;

  void Configure(const SettingsReader& settings) override;
  void Awake() override;

  // The containing canvas; a missing one is a configuration error naming this object.
  Canvas& canvas() const;
  Canvas* CanvasOrNull() const;
  const std::string& CanvasName() const { return canvas_name_; }

  void SetSize(float w, float h);
  // World corners in the order bottom-left, top-left, top-right, bottom-right.
  void GetWorldCorners(std::array<Vector3, 4>& corners) const;

 private:
  std::string canvas_name_;
};

// Screen-point conversion with an optional camera: without one, world units are screen pixels.
struct RectTransformUtility {
  static Vector2 WorldToScreenPoint(const Camera* camera, const Vector3& world);
};

// A rectangle in screen pixels with the origin at the top left, as drawing code wants it.
struct PixelRect {
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;
  bool Contains(float px, float py) const {
    return px >= left && px < left + width && py >= top && py < top + height;
  }
};
PixelRect ScreenRectOf(const RectTransform& rect);

}  // namespace tobble
