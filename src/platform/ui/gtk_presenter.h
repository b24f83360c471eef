#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"
#include "platform/ui/canvas.h"
#include "platform/ui/presenter.h"

namespace tobble {

class GameWindow;

// Draws each canvas as a layer of the game window, above the web view, stacked by sorting
// order. A layer is shown while its canvas is; it takes pointer input only where it has a
// backdrop or a control, so the web view beneath stays usable around small canvases. Enter,
// Space and Escape press the shown dialog's buttons of those keys (see key_press.h).
class GtkUiPresenter : public UiPresenter {
 public:
  explicit GtkUiPresenter(GameWindow& window);
  ~GtkUiPresenter() override;
  GtkUiPresenter(const GtkUiPresenter&) = delete;
  GtkUiPresenter& operator=(const GtkUiPresenter&) = delete;

  void CanvasAdded(Canvas& canvas) override;
  void CanvasRemoved(Canvas& canvas) override;
  void Invalidate() override;
  bool Screenshot(const std::string& png_path) override;
  bool Alive() const override { return window_alive_; }

  // The layer widget drawing `canvas`, or nullptr.
  GtkWidget* LayerOf(const Canvas& canvas) const;
  // Brings every layer in line with its canvas (visibility, screen size, redraw).
  void Sync();

  struct Layer;

 private:
  static gboolean OnTick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  static void OnWindowGone(gpointer self, GObject* window);
  static gboolean OnKeyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                               gpointer self);
  void Restack();
  // Gives screen readers the words of an accessible canvas that changed.
  void Tell(Layer& layer);

  GameWindow& window_;
  std::vector<std::unique_ptr<Layer>> layers_;
  guint tick_ = 0;
  GtkEventController* keys_ = nullptr;  // owned by the window
  bool window_alive_ = true;
  unsigned long drawn_revision_ = ~0ul;
};

// Makes the GTK presenter the default one whenever the process has a game window; the app calls
// this once while it registers its components.
void InstallGtkUiPresenter();

}  // namespace tobble
