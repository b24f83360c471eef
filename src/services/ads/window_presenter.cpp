/*
 * Shows an ad as an opaque layer over the game window, with a countdown, a close button and a
 * drawn picture. Present builds the widgets and a Presentation that holds their state, then a
 * one-second timer counts down to CountdownOver, which unlocks the button and may start the
 * auto-close timer. A click or that timer leads to Remove, which takes the layer down and reports
 * the end. The map of presentations has no lock: Present, the timers and the click must all run on
 * the GTK main thread.
 */
#include <gtk/gtk.h>

#include <cmath>
#include <map>
#include <memory>

#include "platform/window/window.h"
#include "services/ads/simulated_network.h"

namespace tobble::ads {
namespace {

struct WidgetUnref {
  void operator()(GtkWidget* w) const { g_object_unref(w); }
};
using WidgetPtr = std::unique_ptr<GtkWidget, WidgetUnref>;

// The ad covers the game whole: its bar is painted too, so nothing of the game (the page, the
// development toggles) shows through beside its countdown.
void PaintOpaque(GtkWidget* box) {
  // The static's initialiser runs once per process, so the style is registered with the display at
  // the first ad and later calls only add the class.
  static GtkCssProvider* provider = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    // The label rule reaches the countdown, a direct child of the bar, but not the text inside the
    // close button.
    const char* css =
        "box.tobble-ad { background-color: #1f3b57; } box.tobble-ad > box > label { color: "
        "#ffffff; }";
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_css_provider_load_from_string(p, css);
#else
    gtk_css_provider_load_from_data(p, css, -1);
#endif
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(p),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return p;
  }();
  (void)provider;
  gtk_widget_add_css_class(box, "tobble-ad");
}

// The ad's picture: a sunny sky with bubbles and the advertiser's line, drawn to any size.
void DrawPicture(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
  // `data` carries a number in the pointer itself, so there is nothing to free or keep alive.
  bool rewarded = GPOINTER_TO_INT(data) != 0;
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, height);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.36, 0.72, 0.98);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.78, 0.93, 1.0);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);

  cairo_set_source_rgb(cr, 1.0, 0.85, 0.2);  // the sun
  // Positions scale with each side but radii with the shorter one, so circles stay round: at
  // 800x600 the sun sits at (656, 120) with radius 60.
  cairo_arc(cr, width * 0.82, height * 0.2, std::min(width, height) * 0.1, 0, 2 * M_PI);
  cairo_fill(cr);

  // Each row is x and y as shares of width and height, then the radius as a share of the shorter
  // side.
  const double bubbles[][3] = {{0.15, 0.7, 0.08},
                               {0.3, 0.45, 0.05},
                               {0.55, 0.75, 0.1},
                               {0.7, 0.5, 0.04},
                               {0.42, 0.25, 0.06}};
  for (const auto& b : bubbles) {
    double r = std::min(width, height) * b[2];
    cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
    cairo_arc(cr, width * b[0], height * b[1], r, 0, 2 * M_PI);
    // Keeps the circle as the current path, so the stroke below outlines the same bubble.
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
    // At 800x600 the largest bubble has radius 60 and a 4.8 line; the smallest, radius 24, would
    // get 1.92 and is raised to 2.
    cairo_set_line_width(cr, std::max(2.0, r * 0.08));
    cairo_stroke(cr);
  }

  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, std::max(18.0, height * 0.08));
  const char* line = rewarded ? "Watch to earn a bonus!" : "Bubble Friends - play today!";
  cairo_text_extents_t ext;
  cairo_text_extents(cr, line, &ext);
  cairo_set_source_rgb(cr, 0.13, 0.2, 0.45);
  // Centres the line by its measured width; the y value is the text's baseline, not its top.
  cairo_move_to(cr, (width - ext.width) / 2, height * 0.9);
  cairo_show_text(cr, line);
}

class WindowAdPresenter : public AdPresenter {
 public:
  void Present(const std::shared_ptr<FullScreenAd>& ad, const AdUnitBehaviour& behaviour,
               std::function<void(bool completed)> done) override {
    GameWindow* window = GameWindow::Current();
    if (!window) {  // the window went away: behave as without one
      HeadlessAdPresenter().Present(ad, behaviour, std::move(done));
      return;
    }
    auto p = std::make_unique<Presentation>();
    p->owner = this;
    p->ad = ad.get();
    p->done = std::move(done);
    // Ticks are whole seconds, so a part counts as a full one: 2.5 s becomes 3.
    p->remaining = static_cast<int>(std::ceil(behaviour.showSeconds));
    p->auto_close = behaviour.autoCloseSeconds;
    p->window = window;

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Sinking the floating reference gives the Presentation its own hold on the layer, so the
    // pointer stays valid until Remove has finished with it, whatever the overlay does with its
    // reference.
    p->layer.reset(GTK_WIDGET(g_object_ref_sink(box)));
    gtk_widget_set_hexpand(box, TRUE);
    gtk_widget_set_vexpand(box, TRUE);
    gtk_widget_set_name(box, "ad-overlay");
    PaintOpaque(box);

    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_start(bar, 8);
    gtk_widget_set_margin_end(bar, 8);
    gtk_widget_set_margin_top(bar, 6);
    gtk_widget_set_margin_bottom(bar, 6);
    p->countdown = gtk_label_new("");
    gtk_widget_set_hexpand(p->countdown, TRUE);
    gtk_label_set_xalign(GTK_LABEL(p->countdown), 0);
    p->close = gtk_button_new_with_label("Close");
    gtk_widget_set_name(p->close, "ad-close");
    gtk_widget_set_sensitive(p->close, p->remaining <= 0);
    gtk_box_append(GTK_BOX(bar), p->countdown);
    gtk_box_append(GTK_BOX(bar), p->close);

    GtkWidget* picture = gtk_drawing_area_new();
    gtk_widget_set_hexpand(picture, TRUE);
    gtk_widget_set_vexpand(picture, TRUE);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(picture), &DrawPicture,
                                   GINT_TO_POINTER(ad->format() == AdFormat::Rewarded ? 1 : 0),
                                   nullptr);
    gtk_box_append(GTK_BOX(box), bar);
    gtk_box_append(GTK_BOX(box), picture);

    // The button and the timers keep this raw pointer. Moving the unique_ptr into the map does not
    // move the object, so it stays valid until Remove.
    Presentation* raw = p.get();
    // Swapped, so the handler gets the Presentation as its first argument instead of the button.
    g_signal_connect_swapped(p->close, "clicked", G_CALLBACK(&Presentation::OnClose), raw);
    UpdateLabel(*raw);
    window->AddLayer(box);
    // With showSeconds 0 there is nothing to count, so the close button is unlocked at once.
    if (raw->remaining > 0)
      raw->timer = g_timeout_add_seconds(1, &Presentation::OnTick, raw);
    else
      CountdownOver(*raw);
    // Timers and clicks are delivered by the main loop, after this method returns, so they find
    // the entry in place.
    shows_[ad.get()] = std::move(p);
  }

 private:
  struct Presentation {
    WindowAdPresenter* owner = nullptr;
    const FullScreenAd* ad = nullptr;
    std::function<void(bool)> done;
    GameWindow* window = nullptr;
    WidgetPtr layer;
    GtkWidget* countdown = nullptr;
    GtkWidget* close = nullptr;
    int remaining = 0;
    double auto_close = 0;
    guint timer = 0;
    guint auto_timer = 0;

    static gboolean OnTick(gpointer data) {
      auto* p = static_cast<Presentation*>(data);
      // From 3, the ticks leave 2, then 1, and the third one ends the countdown.
      if (--p->remaining > 0) {
        UpdateLabel(*p);
        return G_SOURCE_CONTINUE;
      }
      // Returning G_SOURCE_REMOVE ends this source, so its id is cleared for Remove not to remove
      // it a second time.
      p->timer = 0;
      p->owner->CountdownOver(*p);
      return G_SOURCE_REMOVE;
    }
    static gboolean OnAutoClose(gpointer data) {
      auto* p = static_cast<Presentation*>(data);
      p->auto_timer = 0;
      // Destroys the Presentation, so `p` must not be used after this call.
      p->owner->Remove(p->ad);
      return G_SOURCE_REMOVE;
    }
    static void OnClose(gpointer data) {
      auto* p = static_cast<Presentation*>(data);
      if (p->remaining <= 0) p->owner->Remove(p->ad);
    }
  };

  static void UpdateLabel(Presentation& p) {
    std::string text = "Ad - closes in " + std::to_string(p.remaining) + " s";
    gtk_label_set_text(GTK_LABEL(p.countdown), text.c_str());
  }

  void CountdownOver(Presentation& p) {
    p.remaining = 0;
    gtk_label_set_text(GTK_LABEL(p.countdown), "Thanks for watching!");
    gtk_widget_set_sensitive(p.close, TRUE);
    // Counted from the end of the countdown: 2.5 gives 2500 ms. At 0 the layer stays until the
    // user closes it.
    if (p.auto_close > 0)
      p.auto_timer =
          g_timeout_add(static_cast<guint>(p.auto_close * 1000), &Presentation::OnAutoClose, &p);
  }

  void Remove(const FullScreenAd* ad) {
    auto it = shows_.find(ad);
    // A second call for the same ad ends here, which keeps `done` to a single call.
    if (it == shows_.end()) return;
    // Owned locally from here on, so the entry is already gone from the map while `done` runs and
    // the object lives until the return.
    std::unique_ptr<Presentation> p = std::move(it->second);
    shows_.erase(it);
    // A timer left running would fire with a pointer to a destroyed Presentation.
    if (p->timer) g_source_remove(p->timer);
    if (p->auto_timer) g_source_remove(p->auto_timer);
    // If the window has gone or been replaced, the stored pointer may no longer be used; the
    // layer's reference is then simply dropped.
    if (GameWindow::Current() == p->window)
      gtk_overlay_remove_overlay(p->window->overlay(), p->layer.get());
    // Both ways here open only after the countdown, so the ad counts as played to its end.
    if (p->done) p->done(true);
  }

  std::map<const FullScreenAd*, std::unique_ptr<Presentation>> shows_;
};

}  // namespace

// The window is looked up again at each Present, so this check only decides which kind of
// presenter is made.
std::shared_ptr<AdPresenter> MakeWindowAdPresenter() {
  if (!GameWindow::Current()) return nullptr;
  return std::make_shared<WindowAdPresenter>();
}

}  // namespace tobble::ads
