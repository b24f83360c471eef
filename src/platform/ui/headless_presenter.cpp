/*
 * Keeps references to the announced canvases in place of widgets, and answers questions about
 * layers and presses from them. Hidden canvases stay listed, and visibility is checked only when
 * the shown layers are asked for.
 */
#include "platform/ui/headless_presenter.h"

#include <algorithm>

#include "platform/ui/painter.h"

namespace tobble {

void HeadlessUiPresenter::CanvasAdded(Canvas& canvas) {
  canvases_.emplace_back(&canvas);
}

void HeadlessUiPresenter::CanvasRemoved(Canvas& canvas) {
  // Dead references are swept out along with the given canvas.
  std::erase_if(canvases_, [&](const ComponentRef<Canvas>& c) { return !c || c.get() == &canvas; });
}

std::vector<Canvas*> HeadlessUiPresenter::Canvases() const {
  std::vector<Canvas*> out;
  for (const auto& c : canvases_)
    if (Canvas* live = c.get()) out.push_back(live);
  return out;
}

std::vector<std::string> HeadlessUiPresenter::ShownLayers() const {
  auto live = Canvases();
  // Stable, so canvases of equal order stay in order of arrival.
  std::stable_sort(live.begin(), live.end(),
                   [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
  std::vector<std::string> out;
  for (Canvas* c : live)
    if (c->IsShown()) out.push_back(c->gameObject().name());
  return out;
}

bool HeadlessUiPresenter::PressAt(float x, float y) const {
  Engine* engine = Engine::CurrentOrNull();
  // Without a current engine the press counts as not taken.
  return engine && tobble::PressAt(*engine, x, y);
}

}  // namespace tobble
