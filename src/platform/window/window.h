#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/scoped_current.h"

namespace tobble {

// The game window: a GTK 4 window whose root is an overlay. The web view fills the base layer;
// UI canvases and dialogs stack above it as overlay children in the order they are added.
// F11 toggles fullscreen.
class GameWindow {
 public:
  // `app`, when given, makes the window one of that application's (its id becomes the
  // window's WM_CLASS and app id, so the desktop matches it to its desktop entry).
  GameWindow(const std::string& title, int width, int height, GtkApplication* app = nullptr);
  ~GameWindow();
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  // The window of this process, or nullptr when running headless.
  static GameWindow* Current() { return tobble::Current<GameWindow>(); }

  GtkWindow* window() const { return window_; }
  GtkOverlay* overlay() const { return overlay_; }
  void SetBase(GtkWidget* widget);
  void AddLayer(GtkWidget* widget);
  void Show();
  void ToggleFullscreen();
  // Device pixels per window unit (2 under GDK_SCALE=2 or on a HiDPI monitor), known even
  // before the window is mapped.
  int ScaleFactor() const;
  void SetOnClose(std::function<void()> on_close) { on_close_ = std::move(on_close); }
  // Told when the game goes out of sight (false: minimised or hidden) and comes back (true).
  void SetOnSightChanged(std::function<void(bool in_sight)> on_sight) {
    on_sight_ = std::move(on_sight);
  }
  bool InSight() const { return in_sight_; }
  // The size the window opens at (or returns to from maximised and fullscreen).
  void SetSize(int width, int height);
  // The size of the monitor the window is on (the first one before it is shown), if known.
  std::optional<std::pair<int, int>> MonitorSize() const;
  int width() const;
  int height() const;
  // Writes what the window shows to a PNG file in device pixels (twice the window's size at
  // scale 2); false when nothing could be drawn yet.
  bool Screenshot(const std::string& png_path) const;

 private:
  static gboolean OnCloseRequest(GtkWindow*, gpointer self);
  static gboolean OnKeyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                               gpointer self);
  static void OnRealize(GtkWidget*, gpointer self);
  static void OnUnrealize(GtkWidget*, gpointer self);
  static void OnSightSignal(gpointer self);
  void UpdateSight();
  GtkWindow* window_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  GdkSurface* watched_surface_ = nullptr;
  bool in_sight_ = true;  // until it is first unmapped or minimised
  bool shown_once_ = false;
  std::function<void()> on_close_;
  std::function<void(bool)> on_sight_;
  std::optional<ScopedCurrent<GameWindow>> current_;  // once made, until taken apart
};

}  // namespace tobble
