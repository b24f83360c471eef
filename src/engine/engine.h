#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/scoped_current.h"
#include "engine/game_object.h"
#include "engine/registry.h"
#include "engine/routine.h"

namespace tobble {

// Frame time as the components see it.
struct Time {
  double deltaTime = 0;          // scaled seconds of the current frame
  double unscaledDeltaTime = 0;  // real seconds of the current frame
  double time = 0;               // scaled seconds since the engine started
  double timeScale = 1;
  long long frameCount = 0;
  int targetFrameRate = 30;
};

// The scene, its objects and components, the routines and the frame step. One engine is current
// at a time (the app's, or a test's); components reach it through Engine::Current().
class Engine {
 public:
  explicit Engine(ComponentRegistry registry);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static Engine& Current();
  static Engine* CurrentOrNull() { return tobble::Current<Engine>(); }

  const ComponentRegistry& registry() const { return registry_; }
  Time& time() { return time_; }
  const Time& time() const { return time_; }

  // Instantiates the scene file: every object and component with its settings, then wakes them.
  // Throws ConfigError naming the file and the object when the file is missing or wrong.
  void LoadScene(const std::filesystem::path& scene_file);
  // Same, from JSON already in memory; `origin` names it in errors.
  void LoadSceneJson(const nlohmann::json& scene, const std::string& origin);
  const std::string& SceneName() const { return scene_name_; }
  const nlohmann::json& SceneSettings() const { return scene_settings_; }
  // Reloads the active scene at the end of the frame: objects not marked to survive are
  // destroyed, then the scene is instantiated again and its components wake.
  void RequestSceneReload();
  bool SceneReloadPending() const { return reload_requested_; }
  int SceneLoadCount() const { return scene_loads_; }

  GameObject* Find(const std::string& name) const;
  template <typename T>
  T* FindFirstComponent() const {
    for (auto& o : objects_) {
      if (o->destroyed_ || !o->active_) continue;
      if (auto* c = o->GetComponent<T>()) return c;
    }
    return nullptr;
  }
  template <typename T>
  std::vector<T*> FindAllComponents() const {
    std::vector<T*> out;
    for (auto& o : objects_) {
      if (o->destroyed_ || !o->active_) continue;
      for (auto& c : o->components_)
        if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsDestroyed()) out.push_back(t);
    }
    return out;
  }

  GameObject& CreateObject(const std::string& name);
  // Adds a component and wakes it at once (when its object is active).
  Component& AddComponent(GameObject& object, std::shared_ptr<Component> component);
  Component& AddComponent(GameObject& object, const std::string& type_name,
                          const nlohmann::json& settings = {});
  void Destroy(Component& component);
  void Destroy(GameObject& object);
  void DontDestroyOnLoad(GameObject& object);

  // One frame with `dt` real seconds: Start, Update, routines, end-of-frame routines, destroys,
  // then a requested scene reload.
  void Tick(double dt);
  // Quit hooks on every component, then everything is destroyed.
  void Quit();
  void RequestQuit();
  bool QuitRequested() const { return quit_requested_; }
  // The game went out of sight (true) or came back (false): OnApplicationPause on every woken
  // component, once per change. Components woken later read ApplicationPaused().
  void SetApplicationPaused(bool paused);
  bool ApplicationPaused() const { return application_paused_; }

  std::shared_ptr<RoutineTask> StartRoutine(Component& owner, Routine routine);
  void StopRoutines(Component& owner);
  size_t RunningRoutineCount() const;

  size_t ObjectCount() const { return objects_.size(); }
  const std::vector<std::unique_ptr<GameObject>>& objects() const { return objects_; }

 private:
  friend class Component;
  friend class GameObject;
  void Wake(Component& c);
  void InstantiateScene();
  void RunStarts();
  void RunUpdates();
  void ResumeRoutines(bool end_of_frame);
  void Resume(const std::shared_ptr<RoutineTask>& task);
  void FlushDestroyed();
  void DestroyNow(GameObject& object);
  void ReapRoutines();

  ComponentRegistry registry_;
  Time time_;
  std::vector<std::unique_ptr<GameObject>> objects_;
  struct Running {
    std::shared_ptr<RoutineTask> task;
    Routine root;
  };
  std::vector<Running> routines_;
  nlohmann::json scene_json_;
  std::string scene_origin_;
  std::string scene_name_;
  nlohmann::json scene_settings_;
  bool reload_requested_ = false;
  bool quit_requested_ = false;
  bool application_paused_ = false;
  bool pending_destroy_ = false;
  bool loading_file_ = false;        // LoadScene/LoadSceneJson is running
  std::exception_ptr config_fault_;  // a ConfigError an Awake threw while loading_file_
  int in_tick_ = 0;
  int scene_loads_ = 0;
  std::optional<ScopedCurrent<Engine>> current_;  // from construction to the end of teardown
};

template <typename T>
T& GameObject::AddComponent() {
  auto c = std::make_shared<T>();
  T& ref = *c;
  engine_.AddComponent(*this, std::move(c));
  return ref;
}

}  // namespace tobble
