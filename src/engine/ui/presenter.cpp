/*
 * Holds the installed presenter and the count of drawing changes. Without an installed presenter,
 * Current() falls back to a shared one whose notifications do nothing, so callers need no null
 * check.
 */
#include "engine/ui/presenter.h"

#include "engine/engine.h"
#include "engine/ui/painter.h"

namespace tobble {
namespace {
UiPresenter* g_presenter = nullptr;
unsigned long g_revision = 0;
}  // namespace

bool UiPresenter::Screenshot(const std::string& png_path) {
  Engine* engine = Engine::CurrentOrNull();
  return engine && RenderSceneToPng(*engine, png_path);
}

UiPresenter& UiPresenter::Current() {
  static UiPresenter nothing;
  return g_presenter ? *g_presenter : nothing;
}
void UiPresenter::SetCurrent(UiPresenter* presenter) {
  g_presenter = presenter;
}
UiPresenter* UiPresenter::CurrentOrNull() {
  return g_presenter;
}

unsigned long UiRevision() {
  return g_revision;
}
void BumpUiRevision() {
  // Raised before Invalidate(), so a presenter that reads the revision there sees the new value.
  ++g_revision;
  if (g_presenter) g_presenter->Invalidate();
}

}  // namespace tobble
