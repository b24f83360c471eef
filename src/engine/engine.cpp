/*
 * Builds a scene from JSON, steps it frame by frame and tears it down again. Components are
 * created and configured first, then go through Wake, RunStarts and RunUpdates, with their hooks
 * run under a guard. Destroying is two-step: Destroy marks, FlushDestroyed calls OnDestroy and
 * frees. in_tick_, raised by Nested scopes, tells whether hooks or object loops are in progress;
 * while it is above zero the flush waits, so objects do not vanish under running code. Passes that
 * call hooks work on copied lists for the same reason.
 */
#include "engine/engine.h"

#include <fstream>
#include <set>

#include "base/config_error.h"
#include "base/guarded_call.h"
#include "base/log.h"
#include "base/threading/main_thread.h"
#include "engine/internal/engine_nesting.h"

namespace tobble {
using detail::Nested;

namespace {

std::string HookPlace(const char* hook, const Component& c) {
  return std::string(hook) + " of " + c.TypeName() + " on '" + c.gameObject().name() + "'";
}

// A hook that throws ends only itself: the error is logged and the frame goes on.
template <typename F>
void RunHook(Component& c, const char* hook, F&& call) {
  GuardedCall([&] { return HookPlace(hook, c); }, std::forward<F>(call));
}

nlohmann::json ComponentSettings(const nlohmann::json& entry) {
  nlohmann::json settings = nlohmann::json::object();
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    // These two keys are handled by the engine itself, so Configure sees the remaining ones.
    if (it.key() != "type" && it.key() != "enabled") settings[it.key()] = it.value();
  }
  return settings;
}
}  // namespace

long long CurrentFrameForRoutines() {
  Engine* engine = Engine::CurrentOrNull();
  return engine ? engine->time().frameCount : 0;
}

Engine& Component::engine() const {
  return object_->engine();
}

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // The flag changes in any case, but the hooks are for a living component that has woken on an
  // active object. One switched off before its Awake gets no OnDisable.
  if (!awoken_ || destroyed_ || !object_->ActiveSelf()) return;
  if (enabled)
    OnEnable();
  else
    OnDisable();
}

bool Component::IsActiveAndEnabled() const {
  return enabled_ && !destroyed_ && object_ && object_->ActiveSelf() && !object_->IsDestroyed();
}

std::shared_ptr<RoutineTask> Component::StartRoutine(Routine routine) {
  return engine().StartRoutine(*this, std::move(routine));
}

void Component::StopAllRoutines() {
  engine().StopRoutines(*this);
}

// Waking works on a copy of the list, because an Awake may add components to this same object.
// Components that woke earlier are skipped by Wake, so switching an object off and on again does
// not repeat Awake.
void GameObject::SetActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  if (!active) return;
  // Components of an object that was inactive when the scene loaded wake when it turns active.
  for (auto& c : std::vector(components_)) engine_.Wake(*c);
}

Engine::Engine(ComponentRegistry registry) : registry_(std::move(registry)) {
  MainThread::Bind();
  current_.emplace(*this);
}

Engine::~Engine() {
  // Marks surviving objects too. current_ is released last, so OnDestroy hooks and the destructors
  // of routine frames can still reach the engine through Engine::Current().
  for (auto& o : objects_) o->destroyed_ = true;
  pending_destroy_ = true;
  FlushDestroyed();
  routines_.clear();
  current_.reset();
}

Engine& Engine::Current() {
  Engine* engine = CurrentOrNull();
  if (!engine) throw std::logic_error("no engine is running");
  return *engine;
}

void Engine::LoadScene(const std::filesystem::path& scene_file) {
  std::ifstream in(scene_file);
  if (!in) throw ConfigError("scene file " + scene_file.string() + ": cannot be read");
  nlohmann::json scene;
  try {
    scene = nlohmann::json::parse(in);
  } catch (const nlohmann::json::parse_error& e) {
    throw ConfigError("scene file " + scene_file.string() + ": not JSON (" + e.what() + ")");
  }
  LoadSceneJson(scene, "scene file " + scene_file.string());
}

void Engine::LoadSceneJson(const nlohmann::json& scene, const std::string& origin) {
  TOBBLE_ASSERT_MAIN_THREAD();
  if (!scene.is_object()) throw ConfigError(origin + ": must be a JSON object");
  if (scene.contains("objects") && !scene["objects"].is_array())
    throw ConfigError(origin + ": 'objects' must be a list");
  // Kept as a member because a scene reload instantiates from this copy and does not read the file
  // again.
  scene_json_ = scene;
  scene_origin_ = origin;
  loading_file_ = true;
  // Clears the flag on a throw as well; left set, it would make a later Awake's ConfigError escape
  // from Wake instead of being logged.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{loading_file_};
  InstantiateScene();
}

void Engine::InstantiateScene() {
  const auto& scene = scene_json_;
  scene_name_ = scene.value("name", std::string("start"));
  scene_settings_ = scene.value("settings", nlohmann::json::object());
  // Counted before anything is built, so a load that fails counts too.
  ++scene_loads_;
  std::vector<GameObject*> new_objects;
  try {
    std::vector<std::pair<GameObject*, std::shared_ptr<Component>>> created;
    // Build every object and component first, so lookups during wake-up see the whole scene.
    Nested building(in_tick_);
    for (const auto& entry : scene.value("objects", nlohmann::json::array())) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
        throw ConfigError(scene_origin_ + ": every object needs a string 'name'");
      const std::string name = entry["name"];
      const std::string where = scene_origin_ + ": object '" + name + "'";
      auto& object = CreateObject(name);
      new_objects.push_back(&object);
      if (entry.contains("active")) {
        if (!entry["active"].is_boolean())
          throw ConfigError(where + ": 'active' must be true or false");
        object.active_ = entry["active"];
      }
      auto comps = entry.value("components", nlohmann::json::array());
      if (!comps.is_array()) throw ConfigError(where + ": 'components' must be a list");
      for (const auto& ce : comps) {
        if (!ce.is_object() || !ce.contains("type") || !ce["type"].is_string())
          throw ConfigError(where + ": every component needs a string 'type'");
        const std::string type = ce["type"];
        auto component = registry_.Create(type);
        if (!component) throw ConfigError(where + ": unknown component type '" + type + "'");
        // Set before Configure so that the component can already use gameObject() and engine()
        // there.
        component->object_ = &object;
        if (ce.contains("enabled")) {
          if (!ce["enabled"].is_boolean())
            throw ConfigError(where + ": component " + type + ": 'enabled' must be true or false");
          component->enabled_ = ce["enabled"];
        }
        component->Configure(SettingsReader(ComponentSettings(ce), where + ", component " + type));
        // Attached only after Configure succeeds: a component whose settings are wrong never joins
        // the object and gets no OnDestroy.
        object.components_.push_back(component);
        created.emplace_back(&object, component);
      }
    }
    for (auto& [object, component] : created) Wake(*component);
  } catch (...) {
    // A scene that fails to load leaves nothing of itself behind.
    for (auto* object : new_objects) Destroy(*object);
    FlushDestroyed();
    throw;
  }
  // Carries out what the Awake hooks destroyed. When the load itself runs inside a hook, the
  // outermost pass does this instead.
  if (in_tick_ == 0) FlushDestroyed();
}

void Engine::RequestSceneReload() {
  // Tick acts on the flag at its end, so several requests within one frame cause a single reload.
  reload_requested_ = true;
}

GameObject* Engine::Find(const std::string& name) const {
  for (auto& o : objects_)
    if (!o->destroyed_ && o->active_ && o->name_ == name) return o.get();
  return nullptr;
}

GameObject& Engine::CreateObject(const std::string& name) {
  // Objects are held by pointer, so the returned reference stays good when objects_ grows.
  objects_.push_back(std::make_unique<GameObject>(*this, name));
  return *objects_.back();
}

Component& Engine::AddComponent(GameObject& object, std::shared_ptr<Component> component) {
  TOBBLE_ASSERT_MAIN_THREAD();
  component->object_ = &object;
  object.components_.push_back(component);
  Wake(*component);
  return *component;
}

Component& Engine::AddComponent(GameObject& object, const std::string& type_name,
                                const nlohmann::json& settings) {
  auto component = registry_.Create(type_name);
  if (!component) throw ConfigError("unknown component type '" + type_name + "'");
  component->object_ = &object;
  // Configured before it is attached: if the settings throw, the object is left as it was.
  component->Configure(
      SettingsReader(settings, "object '" + object.name() + "', component " + type_name));
  return AddComponent(object, std::move(component));
}

void Engine::Wake(Component& c) {
  if (c.awoken_ || c.destroyed_ || !c.object_->active_) return;
  // Set before the hook runs, so a nested Wake cannot call Awake twice and an Awake that throws is
  // not retried. The enabled flag plays no part here: disabled components wake too.
  c.awoken_ = true;
  Nested waking(in_tick_);
  // A fault of the scene file found while that file loads fails the load, so the shell can say
  // so at start; anything else a wake-up throws, and anything during a reload, ends only it.
  RunHook(c, "Awake", [&] {
    try {
      c.Awake();
    } catch (const ConfigError&) {
      if (!loading_file_) throw;
      config_fault_ = std::current_exception();
    }
  });
  // The guard in RunHook would swallow the error, so it is stored inside and thrown again out
  // here. The exchange empties the slot, or the next Wake would throw the same fault again.
  if (config_fault_) std::rethrow_exception(std::exchange(config_fault_, nullptr));
}

// Marks the component and cancels its routines at once; OnDestroy and removal follow in
// FlushDestroyed. Outside any pass that happens before this returns, so the reference may then be
// dangling.
void Engine::Destroy(Component& component) {
  TOBBLE_ASSERT_MAIN_THREAD();
  if (component.destroyed_) return;
  component.destroyed_ = true;
  StopRoutines(component);
  pending_destroy_ = true;
  if (in_tick_ == 0) FlushDestroyed();
}

void Engine::Destroy(GameObject& object) {
  TOBBLE_ASSERT_MAIN_THREAD();
  if (object.destroyed_) return;
  object.destroyed_ = true;
  for (auto& c : object.components_) {
    c->destroyed_ = true;
    StopRoutines(*c);
  }
  pending_destroy_ = true;
  if (in_tick_ == 0) FlushDestroyed();
}

void Engine::DontDestroyOnLoad(GameObject& object) {
  // Honoured by a scene reload only; Quit and the destructor destroy such objects as well.
  object.survives_ = true;
}

void Engine::FlushDestroyed() {
  // Keeps a Destroy called from an OnDestroy hook from flushing recursively; it sets
  // pending_destroy_ again and the loop makes another round.
  Nested flushing(in_tick_);
  while (pending_destroy_) {
    pending_destroy_ = false;
    std::vector<std::shared_ptr<Component>> dying;
    for (auto& o : objects_) {
      for (auto& c : o->components_) {
        // Catches components attached to the object after it was marked.
        if (o->destroyed_ && !c->destroyed_) {
          c->destroyed_ = true;
          StopRoutines(*c);
        }
        if (c->destroyed_) dying.push_back(c);
      }
    }
    for (auto& c : dying)
      if (c->awoken_) RunHook(*c, "OnDestroy", [&] { c->OnDestroy(); });
    // Routine frames go while their owners still exist, since dying holds the components until the
    // round ends.
    ReapRoutines();
    // Only what this round told; what those hooks destroyed goes in the next round, with its
    // own OnDestroy.
    std::set<const Component*> told;
    for (auto& c : dying) told.insert(c.get());
    for (auto& o : objects_)
      std::erase_if(o->components_, [&](auto& c) { return told.count(c.get()) > 0; });
    std::erase_if(objects_, [](auto& o) { return o->destroyed_ && o->components_.empty(); });
  }
}

void Engine::RunStarts() {
  std::vector<std::shared_ptr<Component>> pending;
  for (auto& o : objects_) {
    if (o->destroyed_ || !o->active_) continue;
    for (auto& c : o->components_)
      if (c->awoken_ && c->enabled_ && !c->started_ && !c->destroyed_) pending.push_back(c);
  }
  for (auto& c : pending) {
    // Checked again because an earlier Start in this pass may have destroyed, disabled or
    // deactivated this one. Components added meanwhile are not in the list and start next frame.
    if (c->destroyed_ || c->started_ || !c->IsActiveAndEnabled()) continue;
    c->started_ = true;
    RunHook(*c, "Start", [&] { c->Start(); });
  }
}

// Runs after RunStarts, so a component gets its first Update in the frame it starts. Disabled ones
// are collected too and checked just before the call: one enabled by an earlier Update still runs
// this frame.
void Engine::RunUpdates() {
  std::vector<std::shared_ptr<Component>> live;
  for (auto& o : objects_) {
    if (o->destroyed_ || !o->active_) continue;
    for (auto& c : o->components_)
      if (c->started_) live.push_back(c);
  }
  for (auto& c : live)
    if (c->started_ && c->IsActiveAndEnabled()) RunHook(*c, "Update", [&] { c->Update(); });
}

void Engine::Tick(double dt) {
  TOBBLE_ASSERT_MAIN_THREAD();
  {
    Nested frame(in_tick_);
    time_.frameCount++;
    time_.unscaledDeltaTime = dt;
    // With dt 0.5 and timeScale 2, deltaTime is 1.0 while unscaledDeltaTime stays 0.5; a timeScale
    // of 0 freezes time but Update still runs.
    time_.deltaTime = dt * time_.timeScale;
    time_.time += time_.deltaTime;
    RunStarts();
    RunUpdates();
    ResumeRoutines(false);
    ResumeRoutines(true);
  }
  FlushDestroyed();
  ReapRoutines();
  if (reload_requested_) {
    // Cleared before the new scene wakes, so a reload requested by one of its Awake hooks is kept
    // for the next frame.
    reload_requested_ = false;
    {
      // Without this, Destroy would flush at once and erase from objects_ while the loop walks it.
      Nested unloading(in_tick_);
      for (auto& o : objects_)
        if (!o->survives_) Destroy(*o);
    }
    // The old scene's OnDestroy hooks finish before the new scene's objects are created.
    FlushDestroyed();
    // Inside a frame, and so inside the frame loop's GLib callback: nothing may escape.
    GuardedCall("scene reload of " + scene_origin_, [&] { InstantiateScene(); });
  }
}

void Engine::Quit() {
  TOBBLE_ASSERT_MAIN_THREAD();
  std::vector<std::shared_ptr<Component>> all;
  for (auto& o : objects_)
    for (auto& c : o->components_)
      if (c->awoken_ && !c->destroyed_) all.push_back(c);
  {
    Nested quitting(in_tick_);
    // Every quit hook runs before the first object is marked destroyed, so components can still
    // find each other while saving or closing down.
    for (auto& c : all) RunHook(*c, "OnApplicationQuit", [&] { c->OnApplicationQuit(); });
    for (auto& o : objects_) Destroy(*o);
  }
  FlushDestroyed();
}

void Engine::SetApplicationPaused(bool paused) {
  TOBBLE_ASSERT_MAIN_THREAD();
  if (paused == application_paused_) return;
  // Stored before the hooks run, so ApplicationPaused() already gives the new state inside them.
  application_paused_ = paused;
  std::vector<std::shared_ptr<Component>> all;
  for (auto& o : objects_)
    for (auto& c : o->components_)
      if (c->awoken_ && !c->destroyed_) all.push_back(c);
  {
    Nested pausing(in_tick_);
    for (auto& c : all) RunHook(*c, "OnApplicationPause", [&] { c->OnApplicationPause(paused); });
  }
  if (in_tick_ == 0) FlushDestroyed();
}

void Engine::RequestQuit() {
  quit_requested_ = true;
}

}  // namespace tobble
