#pragma once

#include <cairo.h>

#include <filesystem>
#include <vector>

namespace tobble {

class Canvas;
class Component;
class Engine;
class GameObject;

// Drawing and hit testing of the UI model, shared by every presenter. Coordinates are screen
// pixels with the origin at the top left; the screen size is Screen's.

// The active objects laid out on `canvas`, in scene order (later ones are drawn on top).
std::vector<GameObject*> ElementsOf(const Canvas& canvas);
// Every canvas of the scene, lowest sorting order first (scene order among equals).
std::vector<Canvas*> CanvasesInDrawOrder(const Engine& engine);

// Draws one canvas (its backdrop and its elements), whether or not it is shown.
void PaintCanvas(cairo_t* cr, const Canvas& canvas);
// Draws every shown canvas in order.
void PaintScene(cairo_t* cr, const Engine& engine);

// The button or toggle of `canvas` under the point, topmost first; nullptr when none.
Component* InteractiveAt(const Canvas& canvas, float x, float y);
// Presses a button or toggle; nothing for nullptr.
void PressControl(Component* control);
// Presses what is under the point on the topmost shown canvas that has something there.
// Returns whether something was pressed.
bool PressAt(const Engine& engine, float x, float y);
// Whether a shown canvas takes input at the point (it has a backdrop or a control there).
bool CanvasTakesInput(const Canvas& canvas, float x, float y);

// Renders the shown canvases at the screen size into a PNG file; false when it cannot be written.
bool RenderSceneToPng(const Engine& engine, const std::filesystem::path& png);

}  // namespace tobble
