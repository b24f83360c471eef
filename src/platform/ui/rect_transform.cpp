/*
 * Places rectangles on their canvas and turns them into world corners and screen pixels. Configure
 * stores the canvas name and anchor, and Awake looks the canvas up once so that a wrong name fails
 * early. The canvas is found again on each later call rather than cached. ScreenRectOf builds on
 * GetWorldCorners and flips y, since the model's y grows upward and drawing code's grows downward.
 */
#include "platform/ui/rect_transform.h"

#include <map>
#include <string>
#include <utility>

#include "platform/ui/camera.h"
#include "platform/ui/canvas.h"
#include "platform/ui/presenter.h"
#include "platform/ui/screen.h"

namespace tobble {
namespace {
// The edge or corner of the screen an offset is measured from: (x, y) of -1, 0 or 1.
const std::map<std::string, std::pair<int, int>> kAnchors = {
    {"centre", {0, 0}},    {"top", {0, 1}},           {"bottom", {0, -1}},
    {"left", {-1, 0}},     {"right", {1, 0}},         {"top-left", {-1, 1}},
    {"top-right", {1, 1}}, {"bottom-left", {-1, -1}}, {"bottom-right", {1, -1}}};
}  // namespace

void RectTransform::Configure(const SettingsReader& settings) {
  canvas_name_ = settings.GetString("canvas", "");
  x = static_cast<float>(settings.GetDouble("x", x));
  y = static_cast<float>(settings.GetDouble("y", y));
  width = static_cast<float>(settings.GetDouble("width", width));
  height = static_cast<float>(settings.GetDouble("height", height));
  if (width < 0 || height < 0) settings.Fail("width", "size must not be negative");
  const auto anchor = kAnchors.find(settings.GetString("anchor", "centre"));
  // The lines below dereference the iterator, so this relies on Fail not returning.
  if (anchor == kAnchors.end())
    settings.Fail("anchor", "must be centre, top, bottom, left, right or a corner (top-left, ...)");
  anchorX = anchor->second.first;
  anchorY = anchor->second.second;
}

void RectTransform::Awake() {
  // Fail at scene load, naming both objects, rather than on the first frame drawn.
  (void)canvas();
}

Canvas* RectTransform::CanvasOrNull() const {
  // Without a name the Canvas must sit on this very object; parents are not searched.
  if (canvas_name_.empty()) return gameObject().GetComponent<Canvas>();
  GameObject* object = engine().Find(canvas_name_);
  return object ? object->GetComponent<Canvas>() : nullptr;
}

Canvas& RectTransform::canvas() const {
  if (Canvas* c = CanvasOrNull()) return *c;
  if (canvas_name_.empty())
    throw ConfigError("UI object '" + gameObject().name() +
                      "': names no 'canvas' and carries no Canvas itself");
  throw ConfigError("UI object '" + gameObject().name() + "': its canvas object '" + canvas_name_ +
                    "' is missing or has no Canvas");
}

void RectTransform::SetSize(float w, float h) {
  width = w;
  height = h;
  // Assigning width or height directly skips this bump, so a size change that must be redrawn goes
  // through here.
  BumpUiRevision();
}

void RectTransform::GetWorldCorners(std::array<Vector3, 4>& corners) const {
  const Canvas& c = canvas();
  const float s = c.scaleFactor();
  const float l = x - width * 0.5f, r = x + width * 0.5f;
  const float b = y - height * 0.5f, t = y + height * 0.5f;
  const float local[4][2] = {{l, b}, {l, t}, {r, t}, {r, b}};
  // With a camera, canvas units become pixels through s and then world units through upp; the
  // anchor plays no part.
  if (const Camera* cam = c.WorldCamera()) {
    // The canvas plane fills the camera's view, centred on it.
    const float upp = cam->WorldUnitsPerPixel();
    for (int i = 0; i < 4; ++i)
      corners[i] = {cam->x + local[i][0] * s * upp, cam->y + local[i][1] * s * upp, 0};
  } else {
    // The factor 1 + anchor is 0, 1 or 2, giving the low edge, middle or high edge. On a 960 by
    // 640 screen, "top-right" gives (960, 640); at scale 1, x -60, y -30 and size 100 by 40 span
    // 850 to 950 across and 590 to 630 up.
    const float cx = Screen::width() * 0.5f * static_cast<float>(1 + anchorX);
    const float cy = Screen::height() * 0.5f * static_cast<float>(1 + anchorY);
    for (int i = 0; i < 4; ++i) corners[i] = {cx + local[i][0] * s, cy + local[i][1] * s, 0};
  }
}

Vector2 RectTransformUtility::WorldToScreenPoint(const Camera* camera, const Vector3& world) {
  if (!camera) return {world.x, world.y};
  Vector3 p = camera->WorldToScreenPoint(world);
  return {p.x, p.y};
}

PixelRect ScreenRectOf(const RectTransform& rect) {
  std::array<Vector3, 4> corners;
  rect.GetWorldCorners(corners);
  const Camera* cam = rect.canvas().WorldCamera();
  const Vector2 tl = RectTransformUtility::WorldToScreenPoint(cam, corners[1]);
  const Vector2 br = RectTransformUtility::WorldToScreenPoint(cam, corners[3]);
  const float h = static_cast<float>(Screen::height());
  // Corner 1 is top-left and corner 3 bottom-right. With y up, a top at 630 on a 640-pixel screen
  // becomes 10 from the top.
  return {tl.x, h - tl.y, br.x - tl.x, tl.y - br.y};
}

}  // namespace tobble
