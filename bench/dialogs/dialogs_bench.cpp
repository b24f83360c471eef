// What the dialogs cost: putting up the localised layers at every scene load (Init decodes the
// pictures of one language), and drawing the network dialog when it changes.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/app_settings.h"
#include "platform/ui/canvas.h"
#include "platform/ui/painter.h"
#include "platform/ui/register.h"
#include "platform/ui/screen.h"
#include "shell/dialogs/boot_actions.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/register.h"
#include "shell/foundation/game_data.h"
#include "shell/foundation/register.h"

namespace tobble {
namespace {

// Built anew at each call because an engine takes its registry over. DialogScene uses one as well,
// to ask which component types are known here.
ComponentRegistry Registry() {
  ComponentRegistry r;
  RegisterFoundationComponents(r);
  RegisterUiComponents(r);
  RegisterDialogComponents(r);
  return r;
}

// The UI objects of the shipped start scene.
nlohmann::json DialogScene() {
  // An object is kept only if all its component types are registered here; one unknown type drops
  // the whole object. An object with no components is kept. If the scene file can't be read, parse
  // throws.
  std::ifstream in(std::string(TOBBLE_SOURCE_DIR) + "/content/scenes/start.json");
  const auto scene = nlohmann::json::parse(in);
  const ComponentRegistry registry = Registry();
  nlohmann::json objects = nlohmann::json::array();
  for (const auto& o : scene.at("objects")) {
    bool ui = true;
    for (const auto& c : o.value("components", nlohmann::json::array()))
      ui = ui && registry.Has(c.at("type").get<std::string>());
    if (ui) objects.push_back(o);
  }
  return {{"objects", objects}};
}

// Installed once, for the rest of the run.
void UsePackaged() {
  // Starts from the current paths and replaces only the packaged folder. The static is built at
  // the first call, so later calls change nothing.
  AppPaths paths = AppPaths::Current();
  paths.packaged = std::string(TOBBLE_BINARY_DIR) + "/packaged";
  static ScopedAppPaths use(paths);
}

void BM_LoadSceneAndInit(benchmark::State& state) {
  UsePackaged();
  const nlohmann::json scene = DialogScene();
  for (auto _ : state) {
    // Building and tearing down the engine is inside the timed loop, so the figure covers them
    // too; reading and filtering the scene file is not.
    Engine engine(Registry());
    engine.LoadSceneJson(scene, "bench scene");
    // The language has to be set before Init, which decodes the pictures of that one language.
    GameData::Require().SetLocale(static_cast<Locale>(state.range(0)));
    DialogManager::Instance().Init();
    benchmark::DoNotOptimize(DialogManager::Instance().margins);
  }
}
BENCHMARK(BM_LoadSceneAndInit)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DrawNetworkDialog(benchmark::State& state) {
  UsePackaged();
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  // The screen size is shared by the whole process, so it is set before the scene loads and put
  // back to 960 by 640 at the end for whatever runs next.
  Screen::SetSize(w, h);
  Engine engine(Registry());
  engine.LoadSceneJson(DialogScene(), "bench scene");
  DialogManager::Instance().Init();
  // Shown once, outside the loop, so that an iteration measures painting alone.
  DialogManager::Instance().show(DialogType::Network, 52);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    PaintScene(cr, engine);
    // Completes any drawing cairo still has pending, so its cost falls in the iteration that
    // caused it.
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  Screen::SetSize(960, 640);
}
BENCHMARK(BM_DrawNetworkDialog)
    ->Args({960, 640})
    ->Args({1920, 1280})
    ->Unit(benchmark::kMillisecond);

// Stands in for the shell's boot actions: nothing is reloaded or opened, and a new login is only
// counted.
struct QuietBoot : BootActions {
  int newLogins = 0;
  void ReloadScene() override {}
  void NewLogin() override { ++newLogins; }
  void ChangeWebView(bool) override {}
  void HideVennicLogOrLoading() override {}
};

void BM_ShowAndHide(benchmark::State& state) {
  UsePackaged();
  QuietBoot boot;
  // The guard refers to boot, which is declared first and so outlives it.
  ScopedBootActions use_boot(boot);
  Engine engine(Registry());
  engine.LoadSceneJson(DialogScene(), "bench scene");
  DialogManager& dialogs = DialogManager::Instance();
  dialogs.Init();
  for (auto _ : state) {
    // Show and hide are timed as a pair, so each iteration starts again with the dialog hidden.
    dialogs.show(DialogType::NewLogin, 0);
    dialogs.hide();
  }
}
BENCHMARK(BM_ShowAndHide);

}  // namespace
}  // namespace tobble
