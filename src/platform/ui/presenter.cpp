/*
 * Picks the presenter that serves the UI and counts changes to what is drawn. An installed one
 * wins; otherwise the factory's presenter is kept between calls and replaced after it stops being
 * Alive().
 */
#include "platform/ui/presenter.h"

#include "engine/engine.h"
#include "platform/ui/painter.h"

namespace tobble {
namespace {
UiPresenter::Factory g_factory;
std::unique_ptr<UiPresenter> g_default;
unsigned long g_revision = 0;
}  // namespace

bool UiPresenter::Screenshot(const std::string& png_path) {
  Engine* engine = Engine::CurrentOrNull();
  return engine && RenderSceneToPng(*engine, png_path);
}

UiPresenter& UiPresenter::Current() {
  static UiPresenter nothing;
  if (UiPresenter* installed = tobble::Current<UiPresenter>()) return *installed;
  if (g_default && !g_default->Alive()) g_default.reset();
  if (!g_default && g_factory) g_default = g_factory();
  return g_default ? *g_default : nothing;
}
void UiPresenter::SetDefaultFactory(Factory factory) {
  g_factory = std::move(factory);
}

unsigned long UiRevision() {
  return g_revision;
}
void BumpUiRevision() {
  ++g_revision;
  // Only an installed presenter is told at once; g_default is not notified here, but the raised
  // count shows it the change.
  if (UiPresenter* installed = tobble::Current<UiPresenter>()) installed->Invalidate();
}

}  // namespace tobble
