/*
 * Owns the game's top-level GTK window and the overlay inside it, where a base widget and the
 * layers above it are placed. Mapping changes and the surface's state both lead to UpdateSight,
 * which tells on_sight_ only when the window goes out of sight or comes back. The surface they
 * watch exists only between realize and unrealize, and MonitorSize uses the same pointer. A close
 * request is handed to on_close_ and never closes the window by itself. Handlers hold a bare
 * pointer to this object, so the destructor disconnects before it destroys.
 */
#include "platform/window/window.h"

#include <algorithm>

namespace tobble {

GameWindow::GameWindow(const std::string& title, int width, int height, GtkApplication* app) {
  window_ = GTK_WINDOW(gtk_window_new());
  // A reference of our own, beside GTK's, keeps the pointer valid through gtk_window_destroy until
  // the destructor drops it.
  g_object_ref_sink(window_);
  if (app) gtk_window_set_application(window_, app);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, width, height);
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_window_set_child(window_, GTK_WIDGET(overlay_));
  g_signal_connect(window_, "close-request", G_CALLBACK(&GameWindow::OnCloseRequest), this);
  // Window keys come first, before the web view sees them.
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(&GameWindow::OnKeyPressed), this);
  gtk_widget_add_controller(GTK_WIDGET(window_), keys);
  // Out of sight: unmapped (hidden) or, once it has a surface, minimised.
  g_signal_connect(window_, "realize", G_CALLBACK(&GameWindow::OnRealize), this);
  g_signal_connect(window_, "unrealize", G_CALLBACK(&GameWindow::OnUnrealize), this);
  g_signal_connect_swapped(window_, "map", G_CALLBACK(&GameWindow::OnSightSignal), this);
  g_signal_connect_swapped(window_, "unmap", G_CALLBACK(&GameWindow::OnSightSignal), this);
  current_.emplace(*this);
}

// The minimised state belongs to the surface, not the window, so it can be watched only from here
// on. A window realized again may bring a new surface; the old one's handler goes first.
void GameWindow::OnRealize(GtkWidget*, gpointer self) {
  auto* w = static_cast<GameWindow*>(self);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w->window_));
  if (!surface || surface == w->watched_surface_) return;
  if (w->watched_surface_) g_signal_handlers_disconnect_by_data(w->watched_surface_, w);
  w->watched_surface_ = surface;
  g_signal_connect_swapped(surface, "notify::state", G_CALLBACK(&GameWindow::OnSightSignal), w);
}

// The surface is kept without a reference, so the pointer must not outlive it.
void GameWindow::OnUnrealize(GtkWidget*, gpointer self) {
  auto* w = static_cast<GameWindow*>(self);
  if (w->watched_surface_) g_signal_handlers_disconnect_by_data(w->watched_surface_, w);
  w->watched_surface_ = nullptr;
}

// Connected swapped, so self comes first and one function serves signals with different arguments.
void GameWindow::OnSightSignal(gpointer self) {
  static_cast<GameWindow*>(self)->UpdateSight();
}

void GameWindow::UpdateSight() {
  bool in_sight = gtk_widget_get_mapped(GTK_WIDGET(window_));
  if (in_sight) shown_once_ = true;
  if (!shown_once_) return;  // not yet shown: the start is not out of sight
  if (in_sight && watched_surface_ && GDK_IS_TOPLEVEL(watched_surface_))
    in_sight =
        !(gdk_toplevel_get_state(GDK_TOPLEVEL(watched_surface_)) & GDK_TOPLEVEL_STATE_MINIMIZED);
  // The surface's state also changes for focus or maximising; only a real flip is passed on.
  // Minimising a shown window leaves it mapped but sets the flag, so true becomes false and is
  // reported once.
  if (in_sight == in_sight_) return;
  in_sight_ = in_sight;
  if (on_sight_) on_sight_(in_sight);
}

void GameWindow::SetSize(int width, int height) {
  gtk_window_set_default_size(window_, width, height);
}

// The size is in GTK's logical units, not device pixels. Without a surface the first monitor
// stands in.
std::optional<std::pair<int, int>> GameWindow::MonitorSize() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = nullptr;
  if (watched_surface_) monitor = gdk_display_get_monitor_at_surface(display, watched_surface_);
  // This lookup lends its monitor while the list below gives a reference away; taking one here
  // lets a single unref serve both.
  if (monitor) g_object_ref(monitor);
  if (!monitor)
    monitor = static_cast<GdkMonitor*>(g_list_model_get_item(gdk_display_get_monitors(display), 0));
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  g_object_unref(monitor);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return std::make_pair(area.width, area.height);
}

GameWindow::~GameWindow() {
  current_.reset();
  // Destroying the window unmaps and unrealizes it, which would otherwise call back into a
  // half-destroyed object.
  g_signal_handlers_disconnect_by_data(window_, this);
  if (watched_surface_) g_signal_handlers_disconnect_by_data(watched_surface_, this);
  gtk_window_destroy(window_);
  g_object_unref(window_);
}

void GameWindow::SetBase(GtkWidget* widget) {
  gtk_overlay_set_child(overlay_, widget);
}
void GameWindow::AddLayer(GtkWidget* widget) {
  gtk_overlay_add_overlay(overlay_, widget);
}
void GameWindow::Show() {
  gtk_window_present(window_);
}

// The larger of the window's and the first monitor's factor: 1 and 2 give 2.
int GameWindow::ScaleFactor() const {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  GListModel* monitors = gdk_display_get_monitors(gtk_widget_get_display(GTK_WIDGET(window_)));
  if (auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0))) {
    scale = std::max(scale, gdk_monitor_get_scale_factor(monitor));
    g_object_unref(monitor);
  }
  return scale;
}

void GameWindow::ToggleFullscreen() {
  if (gtk_window_is_fullscreen(window_))
    gtk_window_unfullscreen(window_);
  else
    gtk_window_fullscreen(window_);
}

gboolean GameWindow::OnKeyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                                  gpointer self) {
  // F11 stops here and never reaches the page; other keys travel on.
  if (keyval != GDK_KEY_F11) return FALSE;
  static_cast<GameWindow*>(self)->ToggleFullscreen();
  return TRUE;
}

int GameWindow::width() const {
  return gtk_widget_get_width(GTK_WIDGET(window_));
}
int GameWindow::height() const {
  return gtk_widget_get_height(GTK_WIDGET(window_));
}

gboolean GameWindow::OnCloseRequest(GtkWindow*, gpointer self) {
  auto* w = static_cast<GameWindow*>(self);
  if (w->on_close_) w->on_close_();
  return TRUE;  // the app ends through its own quit path
}

// Draws the window's content offscreen with its own renderer. False when it has no size yet, draws
// nothing or the file can't be written.
bool GameWindow::Screenshot(const std::string& png_path) const {
  GtkWidget* widget = GTK_WIDGET(window_);
  int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
  if (w <= 0 || h <= 0) return false;
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), w, h);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  bool ok = false;
  if (node) {
    // In device pixels, as the window is on screen: the window's units scaled by its factor.
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    if (scale > 1) {
      GskTransform* transform = gsk_transform_scale(nullptr, float(scale), float(scale));
      GskRenderNode* scaled = gsk_transform_node_new(node, transform);
      gsk_transform_unref(transform);
      gsk_render_node_unref(node);
      node = scaled;
    }
    // A 1280x720 window at factor 2 gives a 2560x1440 image; the node was scaled to match, or it
    // would fill only the top left quarter.
    const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, float(w * scale), float(h * scale));
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    ok = gdk_texture_save_to_png(texture, png_path.c_str());
    g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  return ok;
}

}  // namespace tobble
