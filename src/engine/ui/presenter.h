#pragma once

#include <string>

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
  // Writes what is on screen to a PNG file; by default the shown canvases drawn offscreen.
  virtual bool Screenshot(const std::string& png_path);

  // The installed presenter, or a process-wide one that draws nothing.
  static UiPresenter& Current();
  static void SetCurrent(UiPresenter* presenter);
  static UiPresenter* CurrentOrNull();
};

class ScopedUiPresenter {
 public:
  explicit ScopedUiPresenter(UiPresenter& presenter) : previous_(UiPresenter::CurrentOrNull()) {
    UiPresenter::SetCurrent(&presenter);
  }
  ~ScopedUiPresenter() { UiPresenter::SetCurrent(previous_); }
  ScopedUiPresenter(const ScopedUiPresenter&) = delete;
  ScopedUiPresenter& operator=(const ScopedUiPresenter&) = delete;

 private:
  UiPresenter* previous_;
};

// Every change to something drawn bumps this, so presenters redraw only when needed.
unsigned long UiRevision();
void BumpUiRevision();

}  // namespace tobble
