#pragma once

#include <string>

#include "engine/engine.h"
#include "platform/ui/geometry.h"

namespace tobble {

class Camera;

enum class RenderMode { ScreenSpaceOverlay, ScreenSpaceCamera };
// What a screen reader is told the layer is: nothing of its own (None), a dialog that asks for
// its button (named by its title picture, described by its message and labels), or a bar of
// controls.
enum class AccessibleRole { None, Dialog, Toolbar };

// A UI layer. It is visible while the component is enabled (and its object active). Its
// elements are laid out in reference units around its centre and scaled to fit the screen.
// Overlay canvases use screen pixels as world units; camera canvases fill their camera's view.
class Canvas : public ComponentOf<Canvas> {
 public:
  static constexpr const char* kTypeName = "Canvas";

  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  int sortingOrder = 0;
  float referenceWidth = 960;
  float referenceHeight = 640;
  // Filled over the whole screen beneath the elements (a dim backdrop, a splash background).
  Color background{0, 0, 0, 0};
  AccessibleRole accessibleRole = AccessibleRole::None;

  void Configure(const SettingsReader& settings) override;
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  // The camera of a camera canvas; none for an overlay. A camera canvas whose camera object is
  // missing is a configuration error naming it.
  Camera* WorldCamera() const;
  const std::string& CameraName() const { return camera_name_; }
  // Screen pixels per reference unit.
  float scaleFactor() const;
  bool IsShown() const { return IsActiveAndEnabled(); }

 private:
  std::string camera_name_;
  bool registered_ = false;
};

}  // namespace tobble
