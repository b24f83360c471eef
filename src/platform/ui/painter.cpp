/*
 * Draws canvases with cairo and Pango, and finds and presses the control under a point. Both
 * halves share ElementsOf and CanvasesInDrawOrder: painting walks these lists forwards and hit
 * testing backwards, so the thing drawn last is the first to be hit. Rectangles are computed anew
 * from the current screen size on each call, which keeps pictures and presses in step. The window,
 * offscreen screenshots and simulated presses all go through these functions.
 */
#include "platform/ui/painter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/engine.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/screen.h"
#include "platform/ui/sprite.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"

namespace tobble {
namespace {

// These deleters let unique_ptr release C objects, each with the release function its library asks
// for.
struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct GObjectDeleter {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct FontDeleter {
  void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};

void SetColor(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// Leaves a closed path for the caller to fill or stroke. The radius is limited to half of the
// shorter side, or the corner arcs would overlap: 30 on a 100x20 rectangle becomes 10. The arcs
// run from the top right corner clockwise, and cairo joins them with the straight edges.
void RoundedRect(cairo_t* cr, const PixelRect& r, double radius) {
  radius = std::min({radius, r.width / 2.0, r.height / 2.0});
  const double x = r.left, y = r.top, w = r.width, h = r.height;
  // Without a new sub-path, cairo would draw a line from the current point to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void PaintImage(cairo_t* cr, const Image& image, const PixelRect& r, bool is_button) {
  if (r.width <= 0 || r.height <= 0) return;
  if (const auto& sprite = image.sprite()) {
    cairo_save(cr);
    cairo_translate(cr, r.left, r.top);
    const double density = sprite->density();
    // The surface holds density pixels per sprite unit, so the scale divides by both. A sprite 100
    // wide with density 2 has 200 pixels; drawn 300 wide it is scaled by 1.5.
    cairo_scale(cr, r.width / (sprite->width() * density), r.height / (sprite->height() * density));
    // Set after the translation and scaling, because cairo ties a source to the transformation in
    // force at this moment.
    cairo_set_source_surface(cr, sprite->surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Of the image's colour only the alpha applies to a sprite; red, green and blue matter just
    // for the plain panel.
    cairo_paint_with_alpha(cr, image.color.a);
    cairo_restore(cr);
    return;
  }
  // No picture: a plain panel, and a button keeps a visible edge to press.
  RoundedRect(cr, r, std::min({r.width * 0.2f, r.height * 0.2f, 24.0f}));
  SetColor(cr, image.color);
  if (is_button) {
    // Keeps the path so that the edge can be stroked along it; a plain fill would discard it.
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0.35, 0.25, 0.15, 0.9);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
  } else {
    cairo_fill(cr);
  }
}

void PaintString(cairo_t* cr, const std::string& text, const std::string& font, bool bold,
                 double pixel_size, const Color& color, const PixelRect& r, bool centred) {
  if (text.empty() || pixel_size <= 0) return;
  std::unique_ptr<PangoLayout, GObjectDeleter> layout(pango_cairo_create_layout(cr));
  std::unique_ptr<PangoFontDescription, FontDeleter> desc(pango_font_description_new());
  pango_font_description_set_family(desc.get(), font.c_str());
  pango_font_description_set_weight(desc.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // An absolute size is in device units times PANGO_SCALE, so the screen's font resolution does
  // not change it and text grows with the canvas alone.
  pango_font_description_set_absolute_size(desc.get(), pixel_size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), desc.get());
  pango_layout_set_text(layout.get(), text.c_str(), -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  // Text 120 wide in a rectangle of 200 starts 40 from its left edge. Wider text gives a negative
  // offset and sticks out equally on both sides, since no width limit is set.
  const double x = centred ? r.left + (r.width - w) / 2.0 : r.left;
  cairo_move_to(cr, x, r.top + (r.height - h) / 2.0);
  SetColor(cr, color);
  pango_cairo_show_layout(cr, layout.get());
}

void PaintToggle(cairo_t* cr, const Toggle& toggle, const PixelRect& r, double scale) {
  // The box is 28 reference units but no taller than the row: at scale 1.5 that is 42 pixels, cut
  // to 40 in a row 40 high. The tick, corners and label are all fractions of it.
  const double box = std::min<double>(r.height, 28 * scale);
  const PixelRect b{r.left, static_cast<float>(r.top + (r.height - box) / 2),
                    static_cast<float>(box), static_cast<float>(box)};
  RoundedRect(cr, b, box * 0.2);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0.2, 0.2, 0.2, 1);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  if (toggle.IsOn()) {
    cairo_move_to(cr, b.left + box * 0.2, b.top + box * 0.55);
    cairo_line_to(cr, b.left + box * 0.42, b.top + box * 0.78);
    cairo_line_to(cr, b.left + box * 0.82, b.top + box * 0.25);
    cairo_set_line_width(cr, std::max(2.0, box * 0.14));
    cairo_set_source_rgba(cr, 0.1, 0.55, 0.2, 1);
    cairo_stroke(cr);
  }
  // The label starts 1.3 boxes from the left, which leaves a gap of 0.3 box beside the tick box.
  const PixelRect label{static_cast<float>(b.left + box * 1.3), r.top,
                        static_cast<float>(r.width - box * 1.3), r.height};
  PaintString(cr, toggle.label(), "Noto Sans", true, box * 0.7, Color{0.1f, 0.1f, 0.1f, 1}, label,
              false);
}

}  // namespace

// Keeps the engine's object order, which thereby decides what is drawn on top. Every object
// returned has a RectTransform, so callers dereference it without a test.
std::vector<GameObject*> ElementsOf(const Canvas& canvas) {
  std::vector<GameObject*> out;
  for (const auto& object : canvas.engine().objects()) {
    if (object->IsDestroyed() || !object->ActiveSelf()) continue;
    auto* rect = object->GetComponent<RectTransform>();
    if (rect && rect->CanvasOrNull() == &canvas) out.push_back(object.get());
  }
  return out;
}

std::vector<Canvas*> CanvasesInDrawOrder(const Engine& engine) {
  std::vector<Canvas*> out = engine.FindAllComponents<Canvas>();
  // Canvases with equal sorting order stay in the order in which the engine lists them.
  std::stable_sort(out.begin(), out.end(),
                   [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
  return out;
}

// Does not check whether the canvas is shown; callers do that first.
void PaintCanvas(cairo_t* cr, const Canvas& canvas) {
  if (canvas.background.a > 0) {
    SetColor(cr, canvas.background);
    // Fills the whole clip area, not just the reference area, so a backdrop also covers the
    // margins of a screen with other proportions.
    cairo_paint(cr);
  }
  const double scale = canvas.scaleFactor();
  for (GameObject* object : ElementsOf(canvas)) {
    const PixelRect r = ScreenRectOf(*object->GetComponent<RectTransform>());
    if (auto* image = object->GetComponent<Image>(); image && image->enabled())
      PaintImage(cr, *image, r, object->GetComponent<Button>() != nullptr);
    if (auto* text = object->GetComponent<Text>(); text && text->enabled())
      PaintString(cr, text->text(), text->font, text->bold, text->fontSize * scale, text->color, r,
                  true);
    if (auto* toggle = object->GetComponent<Toggle>(); toggle && toggle->enabled())
      PaintToggle(cr, *toggle, r, scale);
  }
}

void PaintScene(cairo_t* cr, const Engine& engine) {
  for (Canvas* canvas : CanvasesInDrawOrder(engine))
    if (canvas->IsShown()) PaintCanvas(cr, *canvas);
}

// Goes backwards so that the control drawn on top wins where two overlap. Objects without an
// enabled control are skipped, so a picture or text lying over a button does not block it. If an
// object has both, its Button is preferred to its Toggle.
Component* InteractiveAt(const Canvas& canvas, float x, float y) {
  auto elements = ElementsOf(canvas);
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    GameObject* object = *it;
    Component* control = object->GetComponent<Button>();
    if (!control) control = object->GetComponent<Toggle>();
    if (!control || !control->enabled()) continue;
    if (ScreenRectOf(*object->GetComponent<RectTransform>()).Contains(x, y)) return control;
  }
  return nullptr;
}

// Even a faint backdrop takes input everywhere, as any alpha above 0 counts.
bool CanvasTakesInput(const Canvas& canvas, float x, float y) {
  if (!canvas.IsShown()) return false;
  return canvas.background.a > 0 || InteractiveAt(canvas, x, y) != nullptr;
}

// Null is allowed: both casts then give null and nothing happens.
void PressControl(Component* control) {
  if (auto* button = dynamic_cast<Button*>(control)) button->Click();
  if (auto* toggle = dynamic_cast<Toggle*>(control)) toggle->Click();
}

bool PressAt(const Engine& engine, float x, float y) {
  auto canvases = CanvasesInDrawOrder(engine);
  for (auto it = canvases.rbegin(); it != canvases.rend(); ++it) {
    Canvas* canvas = *it;
    if (!canvas->IsShown()) continue;
    // Controls are tried before the backdrop, so a dialog's own buttons work. With a dialog of
    // order 10 above a toolbar of order 0, a press beside the dialog's buttons ends at its
    // backdrop and returns false.
    if (Component* control = InteractiveAt(*canvas, x, y)) {
      PressControl(control);
      return true;
    }
    // A backdrop keeps presses from reaching what lies beneath.
    if (canvas->background.a > 0) return false;
  }
  return false;
}

bool RenderSceneToPng(const Engine& engine, const std::filesystem::path& png) {
  CairoSurfacePtr surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Screen::width(), Screen::height()));
  std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
  // The web view would lie beneath; headless there is only white.
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  PaintScene(cr.get(), engine);
  cairo_surface_flush(surface.get());
  // A surface that could not be created carries an error status, which the write returns, so that
  // failure also yields false.
  return cairo_surface_write_to_png(surface.get(), png.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace tobble
