#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "platform/ui/headless_presenter.h"
#include "platform/ui/register.h"
#include "platform/ui/screen.h"
#include "shell/dialogs/boot_actions.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/register.h"
#include "shell/foundation/game_data.h"
#include "shell/foundation/register.h"
#include "support/test_support.h"

namespace tobble::testing {

// Stands in for the boot orchestrator, which answers the dialogs' buttons in the app.
struct RecordingBoot : BootActions {
  int reloads = 0;
  int newLogins = 0;
  std::vector<bool> webViews;
  void ReloadScene() override { ++reloads; }
  void NewLogin() override { ++newLogins; }
  void ChangeWebView(bool visible) override { webViews.push_back(visible); }
  void HideVennicLogOrLoading() override {}
};

// Serves both the engine and the scene filter, so whatever passes the filter has component types
// the engine knows.
inline ComponentRegistry DialogRegistry() {
  ComponentRegistry registry;
  RegisterFoundationComponents(registry);
  RegisterUiComponents(registry);
  RegisterDialogComponents(registry);
  return registry;
}

// The UI part of the shipped start scene: every object made only of UI and dialog components.
inline nlohmann::json ShippedDialogScene() {
  const auto scene = nlohmann::json::parse(ReadFile(SourceDir() / "content/scenes/start.json"));
  const ComponentRegistry registry = DialogRegistry();
  nlohmann::json objects = nlohmann::json::array();
  for (const auto& object : scene.at("objects")) {
    // One component type missing from the registry drops the whole object. An object without
    // components stays in.
    bool ui = true;
    for (const auto& c : object.value("components", nlohmann::json::array()))
      ui = ui && registry.Has(c.at("type").get<std::string>());
    if (ui) objects.push_back(object);
  }
  return {{"name", "start"}, {"objects", objects}};
}

// The shipped dialog layers with the generated artwork, a scripted device, a recording boot
// orchestrator and the headless presenter.
class DialogFixture : public ::testing::Test {
 protected:
  DialogFixture()
      : settings_(AppSettings(nlohmann::json{{"appStoreId", "1234567890"}})),
        device_scope_(device),
        boot_scope_(boot),
        presenter_scope_(presenter),
        paths_(PackagedPaths()),
        engine(DialogRegistry()) {
    // At this size the shipped layout is at scale 1, which the expected margins in the tests rely
    // on.
    Screen::SetSize(960, 640);
  }

  // Loads the shipped layers (after `edit`, if any) with `locale` as the app's language.
  void Load(Locale locale = Locale::EN_US,
            const std::function<void(nlohmann::json& objects)>& edit = {}) {
    nlohmann::json scene = ShippedDialogScene();
    // Edits touch the JSON before it is loaded, so a changed or missing object goes through the
    // normal loading path.
    if (edit) edit(scene["objects"]);
    engine.LoadSceneJson(scene, "shipped start scene");
    GameData::Require().SetLocale(locale);
  }
  void LoadAndInit(Locale locale = Locale::EN_US) {
    Load(locale);
    dialogs().Init();
  }
  // Removes the first object of that name and nothing else: children named "name/..." stay, and an
  // unknown name is ignored. erase invalidates the loop's iterator, hence the immediate return.
  static void RemoveObject(nlohmann::json& objects, const std::string& name) {
    for (auto it = objects.begin(); it != objects.end(); ++it)
      if ((*it)["name"] == name) {
        objects.erase(it);
        return;
      }
  }
  DialogManager& dialogs() { return DialogManager::Instance(); }
  // The shown layers among the five dialog layers (the scene has other canvases too).
  std::vector<std::string> DialogLayersShown() const {
    static const std::vector<std::string> dialogs = {"VersionUpDialog", "NetworkErrorDialog",
                                                     "MaintenanceDialog", "NewLoginDialog",
                                                     "WebViewDialog"};
    // The result keeps the presenter's order, not the order of the list above.
    std::vector<std::string> out;
    for (const auto& layer : presenter.ShownLayers())
      if (std::find(dialogs.begin(), dialogs.end(), layer) != dialogs.end()) out.push_back(layer);
    return out;
  }
  bool Shown(const std::string& layer) const {
    auto shown = presenter.ShownLayers();
    return std::find(shown.begin(), shown.end(), layer) != shown.end();
  }
  template <typename T>
  T& Get(const std::string& object) {
    // Throws on a missing object or component, so a misspelled name gives an error naming it
    // instead of a null dereference.
    GameObject* o = engine.Find(object);
    if (!o || !o->GetComponent<T>()) throw std::runtime_error("no such component on " + object);
    return *o->GetComponent<T>();
  }

  ScopedAppSettings settings_;
  ScriptedDevice device;
  ScopedDevice device_scope_;
  RecordingBoot boot;
  ScopedBootActions boot_scope_;
  HeadlessUiPresenter presenter;
  ScopedUiPresenter presenter_scope_;
  // Static because it runs while the fixture is still being constructed. Only the packaged folder
  // is changed; the other paths stay as they currently are.
  static AppPaths PackagedPaths() {
    AppPaths paths = AppPaths::Current();
    paths.packaged = BinaryDir() / "packaged";
    return paths;
  }
  ScopedAppPaths paths_;
  Engine engine;
};

}  // namespace tobble::testing
