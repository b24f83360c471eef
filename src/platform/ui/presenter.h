#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/scoped_current.h"

namespace tobble {

class Canvas;

// Whatever shows the UI model. The model tells it when canvases come and go and when anything
// drawn may have changed; the headless presenter (the default) keeps no extra state.
class UiPresenter {
 public:
  virtual ~UiPresenter() = default;
  virtual void CanvasAdded(Canvas& canvas) { (void)canvas; }
  virtual void CanvasRemoved(Canvas& canvas) { (void)canvas; }
  virtual void Invalidate() {}
  // False once what it draws on is gone (its window closed); the default one is then remade.
  virtual bool Alive() const { return true; }
  // Writes what is on screen to a PNG file; by default the shown canvases drawn offscreen.
  virtual bool Screenshot(const std::string& png_path);

  // The installed presenter; else the one the default factory makes (once, on first use);
  // else a process-wide one that draws nothing.
  static UiPresenter& Current();
  using Factory = std::function<std::unique_ptr<UiPresenter>()>;
  static void SetDefaultFactory(Factory factory);
};

using ScopedUiPresenter = ScopedCurrent<UiPresenter>;

// Every change to something drawn bumps this, so presenters redraw only when needed.
unsigned long UiRevision();
void BumpUiRevision();

}  // namespace tobble
