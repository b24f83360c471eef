#pragma once

#include <string>
#include <vector>

#include "engine/component.h"
#include "platform/ui/canvas.h"
#include "platform/ui/presenter.h"

namespace tobble {

// The presenter without a display: it tracks the canvases the way a window would and lets
// tests press at screen points and take offscreen screenshots.
class HeadlessUiPresenter : public UiPresenter {
 public:
  void CanvasAdded(Canvas& canvas) override;
  void CanvasRemoved(Canvas& canvas) override;
  void Invalidate() override { ++invalidations_; }

  // Live canvases in the order they were added.
  std::vector<Canvas*> Canvases() const;
  // Names of the objects whose canvases are shown, lowest sorting order first.
  std::vector<std::string> ShownLayers() const;
  // A press at a screen point (top-left origin), as a pointer would do it.
  bool PressAt(float x, float y) const;
  int invalidations() const { return invalidations_; }

 private:
  std::vector<ComponentRef<Canvas>> canvases_;
  int invalidations_ = 0;
};

}  // namespace tobble
