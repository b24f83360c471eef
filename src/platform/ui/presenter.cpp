#include "platform/ui/presenter.h"

#include "engine/engine.h"
#include "platform/ui/painter.h"

namespace tobble {
namespace {
UiPresenter* g_presenter = nullptr;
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
  if (g_presenter) return *g_presenter;
  if (g_default && !g_default->Alive()) g_default.reset();
  if (!g_default && g_factory) g_default = g_factory();
  return g_default ? *g_default : nothing;
}
void UiPresenter::SetDefaultFactory(Factory factory) {
  g_factory = std::move(factory);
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
  ++g_revision;
  if (g_presenter) g_presenter->Invalidate();
}

}  // namespace tobble
