/*
 * Reads a UI layer's settings, announces the layer to the current presenter and works out its
 * scale from the screen size. Configure reports a bad value through the settings reader, Awake
 * registers the canvas, and OnDestroy withdraws it again. Enabling and disabling leave the
 * registration alone: they only bump the shared UI revision, which the GTK presenter compares on
 * its next pass.
 */
#include "platform/ui/canvas.h"

#include <algorithm>

#include "platform/ui/camera.h"
#include "platform/ui/presenter.h"
#include "platform/ui/screen.h"

namespace tobble {

void Canvas::Configure(const SettingsReader& settings) {
  const std::string mode = settings.GetString("renderMode", "ScreenSpaceOverlay");
  if (mode == "ScreenSpaceOverlay")
    renderMode = RenderMode::ScreenSpaceOverlay;
  else if (mode == "ScreenSpaceCamera")
    renderMode = RenderMode::ScreenSpaceCamera;
  else
    settings.Fail("renderMode", "must be ScreenSpaceOverlay or ScreenSpaceCamera");
  camera_name_ = settings.GetString("camera", "");
  if (renderMode == RenderMode::ScreenSpaceCamera && camera_name_.empty())
    settings.Fail("camera", "a ScreenSpaceCamera canvas needs the name of its camera object");
  sortingOrder = settings.GetInt("sortingOrder", sortingOrder);
  referenceWidth = static_cast<float>(settings.GetDouble("referenceWidth", referenceWidth));
  referenceHeight = static_cast<float>(settings.GetDouble("referenceHeight", referenceHeight));
  if (referenceWidth <= 0 || referenceHeight <= 0)
    settings.Fail("referenceWidth", "reference size must be greater than 0");
  if (settings.Has("background") && !ParseColor(settings.GetString("background", ""), background))
    settings.Fail("background", "must be a colour like #rrggbb or #rrggbbaa");
  const std::string role = settings.GetString("accessibleRole", "");
  if (role == "dialog")
    accessibleRole = AccessibleRole::Dialog;
  else if (role == "toolbar")
    accessibleRole = AccessibleRole::Toolbar;
  else if (!role.empty())
    settings.Fail("accessibleRole", "must be dialog or toolbar");
}

void Canvas::Awake() {
  registered_ = true;
  UiPresenter::Current().CanvasAdded(*this);
}

void Canvas::OnEnable() {
  BumpUiRevision();
}
void Canvas::OnDisable() {
  BumpUiRevision();
}

void Canvas::OnDestroy() {
  // A canvas destroyed before Awake was not announced, so there is nothing to withdraw.
  if (registered_) UiPresenter::Current().CanvasRemoved(*this);
  registered_ = false;
}

Camera* Canvas::WorldCamera() const {
  if (renderMode == RenderMode::ScreenSpaceOverlay) return nullptr;
  // The camera is looked up by name on every call, so no pointer is kept that could outlive its
  // object.
  GameObject* object = engine().Find(camera_name_);
  Camera* camera = object ? object->GetComponent<Camera>() : nullptr;
  if (!camera)
    throw ConfigError("canvas '" + gameObject().name() + "': camera object '" + camera_name_ +
                      "' is missing or has no Camera");
  return camera;
}

float Canvas::scaleFactor() const {
  // The smaller ratio wins, so the whole reference area fits: 960x640 on a 1920x960 screen gives
  // min(2, 1.5) = 1.5, and the content spans 1440 of the 1920 pixels.
  return std::min(Screen::width() / referenceWidth, Screen::height() / referenceHeight);
}

}  // namespace tobble
