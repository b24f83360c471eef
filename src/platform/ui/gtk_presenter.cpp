/*
 * Shows canvases as GTK widgets stacked in the game window's overlay and passes pointer and key
 * presses back to their controls. A tick callback runs Sync on the window's frames; it compares
 * visibility, screen size, UI revision and active flags with what was last drawn, then queues
 * redraws and updates the screen reader texts through Tell. The presenter owns the Layer records
 * while the widgets hold plain pointers back to them, so a pointer must be cleared before its
 * record is freed under a live widget. Once the window is gone, a flag turns the adding, removing
 * and screenshot calls into no-ops.
 */
#include "platform/ui/gtk_presenter.h"

#include <algorithm>

#include "platform/ui/accessible_text.h"
#include "platform/ui/key_press.h"
#include "platform/ui/painter.h"
#include "platform/ui/screen.h"
#include "platform/window/window.h"

namespace tobble {

// Ties one canvas to the widget that draws it, with the state last shown, against which Sync and
// Tell detect changes.
struct GtkUiPresenter::Layer {
  ComponentRef<Canvas> canvas;
  GtkWidget* widget = nullptr;  // owned by the overlay
  bool shown = false;
  std::vector<bool> actives;  // element objects' active flags when last drawn
  // What screen readers see of an accessible canvas: one stand-in widget per control, over the
  // control's drawn place, and the words last told.
  std::vector<GtkWidget*> controls;
  // Empty means that nothing has been told since the layer appeared; Tell then treats the next
  // words as a first sight.
  std::string told;
};

}  // namespace tobble

// The layer widget: draws its canvas with the shared painter and picks only where the canvas
// takes input.
G_DECLARE_FINAL_TYPE(TobbleCanvasLayer, tobble_canvas_layer, TOBBLE, CANVAS_LAYER, GtkWidget)

struct _TobbleCanvasLayer {
  GtkWidget parent_instance;
  // Borrowed from the presenter's list. It is null before CanvasAdded sets it and after the
  // presenter lets go, so the callbacks test it first.
  tobble::GtkUiPresenter::Layer* layer;
};

G_DEFINE_TYPE(TobbleCanvasLayer, tobble_canvas_layer, GTK_TYPE_WIDGET)

// A control's stand-in for screen readers: it draws nothing and takes no pointer (the layer
// draws and presses the control), but it is in the accessible tree and takes the focus.
G_DECLARE_FINAL_TYPE(TobbleStandIn, tobble_stand_in, TOBBLE, STAND_IN, GtkWidget)

struct _TobbleStandIn {
  GtkWidget parent_instance;
};

G_DEFINE_TYPE(TobbleStandIn, tobble_stand_in, GTK_TYPE_WIDGET)

static void tobble_stand_in_class_init(TobbleStandInClass*) {}
static void tobble_stand_in_init(TobbleStandIn* self) {
  gtk_widget_set_focusable(GTK_WIDGET(self), TRUE);
  gtk_widget_set_can_target(GTK_WIDGET(self), FALSE);
}

namespace {

// Null both for a detached layer and for a canvas that is gone, so the callers need a single test.
tobble::Canvas* CanvasOf(GtkWidget* widget) {
  auto* self = TOBBLE_CANVAS_LAYER(widget);
  return self->layer ? self->layer->canvas.get() : nullptr;
}

void LayerSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  tobble::Canvas* canvas = CanvasOf(widget);
  if (!canvas || !canvas->IsShown()) return;
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                         static_cast<float>(gtk_widget_get_height(widget)));
  // The drawing node covers the whole widget with its origin at the top left. The context belongs
  // to this function and must be destroyed for the drawing to be finished.
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
  tobble::PaintCanvas(cr, *canvas);
  cairo_destroy(cr);
}

// The stand-ins of the layer's controls sit where the controls are drawn.
void LayerAllocate(GtkWidget* widget, int, int, int) {
  auto* self = TOBBLE_CANVAS_LAYER(widget);
  if (!self->layer) return;
  tobble::Canvas* canvas = self->layer->canvas.get();
  if (!canvas) return;
  const tobble::AccessibleText text = tobble::DescribeCanvas(*canvas);
  for (size_t i = 0; i < self->layer->controls.size(); ++i) {
    GtkAllocation a{0, 0, 0, 0};
    if (i < text.controls.size()) {
      const tobble::PixelRect& r = text.controls[i].rect;
      a = {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.width),
           static_cast<int>(r.height)};
    }
    gtk_widget_size_allocate(self->layer->controls[i], &a, -1);
  }
}

void LayerDispose(GObject* object) {
  GtkWidget* widget = GTK_WIDGET(object);
  while (GtkWidget* child = gtk_widget_get_first_child(widget)) gtk_widget_unparent(child);
  auto* self = TOBBLE_CANVAS_LAYER(widget);
  if (self->layer) self->layer->controls.clear();
  G_OBJECT_CLASS(tobble_canvas_layer_parent_class)->dispose(object);
}

// GTK asks this while picking the widget under the pointer. False lets the search go on to what
// lies beneath, which is how the web view gets clicks around a small canvas.
gboolean LayerContains(GtkWidget* widget, double x, double y) {
  tobble::Canvas* canvas = CanvasOf(widget);
  return canvas && tobble::CanvasTakesInput(*canvas, static_cast<float>(x), static_cast<float>(y));
}

// The control is looked up at the point of release, not where the press began. If no control is
// there, as on a bare backdrop, PressControl receives null and does nothing.
void OnReleased(GtkGestureClick*, int, double x, double y, gpointer widget) {
  tobble::Canvas* canvas = CanvasOf(GTK_WIDGET(widget));
  if (!canvas || !canvas->IsShown()) return;
  tobble::PressControl(
      tobble::InteractiveAt(*canvas, static_cast<float>(x), static_cast<float>(y)));
}

}  // namespace

static void tobble_canvas_layer_class_init(TobbleCanvasLayerClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->snapshot = LayerSnapshot;
  widget_class->contains = LayerContains;
  widget_class->size_allocate = LayerAllocate;
  G_OBJECT_CLASS(klass)->dispose = LayerDispose;
}

static void tobble_canvas_layer_init(TobbleCanvasLayer* self) {
  // The constructor call in CanvasAdded returns before the layer is assigned, so callbacks must
  // find null until then.
  self->layer = nullptr;
  gtk_widget_set_hexpand(GTK_WIDGET(self), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(self), TRUE);
  GtkGesture* click = gtk_gesture_click_new();
  g_signal_connect(click, "released", G_CALLBACK(OnReleased), self);
  // The widget takes ownership of the gesture here, so it is not released elsewhere.
  gtk_widget_add_controller(GTK_WIDGET(self), GTK_EVENT_CONTROLLER(click));
}

namespace tobble {

GtkUiPresenter::GtkUiPresenter(GameWindow& window) : window_(window) {
  // The weak reference does not keep the window alive; it only reports its end. The tick callback
  // and the key controller below also carry this pointer, so the destructor must remove all three
  // while the window lives.
  g_object_weak_ref(G_OBJECT(window_.window()), &GtkUiPresenter::OnWindowGone, this);
  tick_ = gtk_widget_add_tick_callback(GTK_WIDGET(window_.window()), &GtkUiPresenter::OnTick, this,
                                       nullptr);
  // Dialog keys are taken before the web view sees them, and only when a dialog uses them.
  keys_ = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys_, GTK_PHASE_CAPTURE);
  g_signal_connect(keys_, "key-pressed", G_CALLBACK(&GtkUiPresenter::OnKeyPressed), this);
  gtk_widget_add_controller(GTK_WIDGET(window_.window()), keys_);
}

// Returning TRUE stops the key here, before the web view. Keys other than the four tested keep the
// role None, for which PressKeyRole returns false, so they travel on.
gboolean GtkUiPresenter::OnKeyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                                      gpointer self) {
  auto* presenter = static_cast<GtkUiPresenter*>(self);
  KeyRole role = KeyRole::None;
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_space)
    role = KeyRole::Default;
  else if (keyval == GDK_KEY_Escape)
    role = KeyRole::Cancel;
  // The first live canvas merely supplies the engine; PressKeyRole then searches that engine's
  // canvases from the top down. Without a live canvas the key is passed on.
  for (auto& layer : presenter->layers_)
    if (Canvas* canvas = layer->canvas.get()) return PressKeyRole(canvas->engine(), role);
  return FALSE;
}

GtkUiPresenter::~GtkUiPresenter() {
  // The app's default presenter may outlive its window; the window then took its layers along.
  if (!window_alive_) return;
  g_object_weak_unref(G_OBJECT(window_.window()), &GtkUiPresenter::OnWindowGone, this);
  gtk_widget_remove_tick_callback(GTK_WIDGET(window_.window()), tick_);
  gtk_widget_remove_controller(GTK_WIDGET(window_.window()), keys_);
  for (auto& layer : layers_) {
    // Cleared before the widget is removed, because the Layer records are freed right after this
    // destructor body and the widget might be held elsewhere for longer.
    TOBBLE_CANVAS_LAYER(layer->widget)->layer = nullptr;
    gtk_overlay_remove_overlay(window_.overlay(), layer->widget);
  }
}

// Called by GObject while the window is being disposed of. Only the records are dropped: the
// widgets belong to the window, and calls on them or on the window are no longer allowed.
void GtkUiPresenter::OnWindowGone(gpointer self, GObject*) {
  auto* presenter = static_cast<GtkUiPresenter*>(self);
  presenter->window_alive_ = false;
  presenter->layers_.clear();
}

void GtkUiPresenter::CanvasAdded(Canvas& canvas) {
  if (!window_alive_) return;
  auto layer = std::make_unique<Layer>();
  layer->canvas = &canvas;
  // The role is handed over when the widget is created, since GTK treats it as fixed afterwards. A
  // later change of the canvas's accessibleRole therefore does not alter the widget's role.
  GtkAccessibleRole role = GTK_ACCESSIBLE_ROLE_GENERIC;
  if (canvas.accessibleRole == AccessibleRole::Dialog) role = GTK_ACCESSIBLE_ROLE_ALERT_DIALOG;
  if (canvas.accessibleRole == AccessibleRole::Toolbar) role = GTK_ACCESSIBLE_ROLE_TOOLBAR;
  layer->widget =
      GTK_WIDGET(g_object_new(tobble_canvas_layer_get_type(), "accessible-role", role, nullptr));
  TOBBLE_CANVAS_LAYER(layer->widget)->layer = layer.get();
  // Starts hidden to agree with the record's shown flag, which is false. Sync makes the widget
  // visible once it sees the two differ from the canvas.
  gtk_widget_set_visible(layer->widget, FALSE);
  window_.AddLayer(layer->widget);
  layers_.push_back(std::move(layer));
  // Must follow the push, as Restack works on the stored list; Invalidate then makes the next Sync
  // redraw the shown layers.
  Restack();
  Invalidate();
}

void GtkUiPresenter::CanvasRemoved(Canvas& canvas) {
  (void)canvas;
  if (!window_alive_) return;
  // The canvas is already marked destroyed: drop every layer whose canvas is gone.
  for (auto it = layers_.begin(); it != layers_.end();) {
    if ((*it)->canvas) {
      ++it;
      continue;
    }
    // The back pointer goes first, because erasing the entry frees the Layer it points to.
    TOBBLE_CANVAS_LAYER((*it)->widget)->layer = nullptr;
    gtk_overlay_remove_overlay(window_.overlay(), (*it)->widget);
    it = layers_.erase(it);
  }
}

void GtkUiPresenter::Restack() {
  // Overlay children are drawn in child order: keep them sorted by sorting order, the order of
  // arrival among equals, right above the web view and beneath every layer that others add
  // (an ad, the dialog's web page), whenever those came.
  std::vector<Layer*> sorted;
  for (auto& l : layers_) sorted.push_back(l.get());
  // The sort must be stable to keep the order of arrival among equals: orders 5, 0, 5 end up as
  // second, first, third. A layer whose canvas is gone counts as 0.
  std::stable_sort(sorted.begin(), sorted.end(), [](Layer* a, Layer* b) {
    const int oa = a->canvas ? a->canvas->sortingOrder : 0;
    const int ob = b->canvas ? b->canvas->sortingOrder : 0;
    return oa < ob;
  });
  GtkWidget* overlay = GTK_WIDGET(window_.overlay());
  if (sorted.empty()) return;
  // The lowest layer goes directly after the web view, and each following one directly after its
  // predecessor. This chain leaves widgets added by others behind the last layer in child order,
  // hence drawn above it.
  gtk_widget_insert_after(sorted[0]->widget, overlay, gtk_overlay_get_child(window_.overlay()));
  for (size_t i = 1; i < sorted.size(); ++i)
    gtk_widget_insert_after(sorted[i]->widget, overlay, sorted[i - 1]->widget);
}

void GtkUiPresenter::Invalidate() {
  // The same all-ones value as the initial one, standing for nothing drawn yet. The next Sync
  // finds it different from the current revision and redraws.
  drawn_revision_ = ~0ul;
}

GtkWidget* GtkUiPresenter::LayerOf(const Canvas& canvas) const {
  for (auto& l : layers_)
    if (l->canvas.get() == &canvas) return l->widget;
  return nullptr;
}

void GtkUiPresenter::Sync() {
  const int w = gtk_widget_get_width(GTK_WIDGET(window_.overlay()));
  const int h = gtk_widget_get_height(GTK_WIDGET(window_.overlay()));
  bool resized = false;
  // The overlay measures 0 by 0 until its first allocation, and such a size must not reach Screen,
  // from which the canvases derive their scale.
  if (w > 0 && h > 0 && (w != Screen::width() || h != Screen::height())) {
    Screen::SetSize(w, h);
    resized = true;
  }
  // Compared before the stored revision is overwritten on the next line; in the other order a
  // change would go unnoticed.
  const bool changed = resized || drawn_revision_ != UiRevision();
  drawn_revision_ = UiRevision();
  for (auto& layer : layers_) {
    Canvas* canvas = layer->canvas.get();
    const bool shown = canvas && canvas->IsShown();
    const bool appeared = shown && !layer->shown;
    if (shown != layer->shown) {
      layer->shown = shown;
      gtk_widget_set_visible(layer->widget, shown);
      // Forgetting the words makes the layer's next appearance a first sight again, so a reopened
      // dialog is described anew and its default button gets the focus.
      if (!shown) layer->told.clear();
    }
    if (!shown) continue;
    std::vector<bool> actives;
    // Active flags are compared directly, so switching an object on or off is noticed even without
    // a new revision. The list covers the engine's objects, not just this canvas's, so its length
    // also reveals added or removed objects. Hidden layers skip this and rely on the appeared test
    // when they return.
    for (const auto& object : canvas->engine().objects()) actives.push_back(object->ActiveSelf());
    if (changed || appeared || actives != layer->actives) {
      gtk_widget_queue_draw(layer->widget);
      Tell(*layer);
    }
    layer->actives = std::move(actives);
  }
}

void GtkUiPresenter::Tell(Layer& layer) {
  Canvas* canvas = layer.canvas.get();
  if (!canvas || canvas->accessibleRole == AccessibleRole::None) return;
  const AccessibleText text = DescribeCanvas(*canvas);
  std::string told = text.name + '\n' + text.description;
  // The sign makes a toggle's state part of the comparison: a toggle labelled Sound adds "Sound+"
  // when on and "Sound-" when off, so flipping it counts as a change.
  for (const auto& c : text.controls) told += '\n' + c.label + (c.checked ? "+" : "-");
  // Must be read before the new words are stored, or no sight would be the first.
  const bool first_sight = layer.told.empty();
  if (told == layer.told) return;
  layer.told = told;
  GtkAccessible* accessible = GTK_ACCESSIBLE(layer.widget);
  gtk_accessible_update_property(accessible, GTK_ACCESSIBLE_PROPERTY_LABEL, text.name.c_str(),
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text.description.c_str(), -1);
  if (canvas->accessibleRole == AccessibleRole::Dialog)
    gtk_accessible_update_property(accessible, GTK_ACCESSIBLE_PROPERTY_MODAL, TRUE, -1);
  while (layer.controls.size() > text.controls.size()) {
    gtk_widget_unparent(layer.controls.back());
    layer.controls.pop_back();
  }
  while (layer.controls.size() < text.controls.size()) {
    const bool toggle = text.controls[layer.controls.size()].isToggle;
    GtkWidget* stand_in = GTK_WIDGET(
        g_object_new(tobble_stand_in_get_type(), "accessible-role",
                     toggle ? GTK_ACCESSIBLE_ROLE_CHECKBOX : GTK_ACCESSIBLE_ROLE_BUTTON, nullptr));
    // The parent takes over the new widget's floating reference, so the list holds plain pointers.
    gtk_widget_set_parent(stand_in, layer.widget);
    layer.controls.push_back(stand_in);
  }
  GtkWidget* default_control = nullptr;
  for (size_t i = 0; i < text.controls.size(); ++i) {
    const AccessibleControl& c = text.controls[i];
    GtkAccessible* control = GTK_ACCESSIBLE(layer.controls[i]);
    gtk_accessible_update_property(control, GTK_ACCESSIBLE_PROPERTY_LABEL, c.label.c_str(), -1);
    if (c.isToggle)
      gtk_accessible_update_state(
          control, GTK_ACCESSIBLE_STATE_CHECKED,
          c.checked ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
    // If several controls are marked as default, the first one gets the focus.
    if (c.isDefault && !default_control) default_control = layer.controls[i];
  }
  gtk_widget_queue_allocate(layer.widget);
  // A dialog asks for its button: the reader starts there, with the dialog's words.
  if (first_sight && default_control) gtk_widget_grab_focus(default_control);
}

gboolean GtkUiPresenter::OnTick(GtkWidget*, GdkFrameClock*, gpointer self) {
  static_cast<GtkUiPresenter*>(self)->Sync();
  // Keeps the callback installed; the destructor is what removes it.
  return G_SOURCE_CONTINUE;
}

void InstallGtkUiPresenter() {
  // The window is looked up when the factory runs, not now, so installing it may come before the
  // window exists. Without a window the factory yields null.
  UiPresenter::SetDefaultFactory([]() -> std::unique_ptr<UiPresenter> {
    if (GameWindow* window = GameWindow::Current())
      return std::make_unique<GtkUiPresenter>(*window);
    return nullptr;
  });
}

bool GtkUiPresenter::Screenshot(const std::string& png_path) {
  if (!window_alive_) return false;
  // A change made since the last tick would otherwise be missing from the picture.
  Sync();
  return window_.Screenshot(png_path);
}

}  // namespace tobble
