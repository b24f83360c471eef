#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/config_error.h"
#include "engine/routine.h"

namespace tobble {

class Engine;
class GameObject;

// Base of every scene component. Hooks run in this order: Awake (when the component is created
// and its object is active), Start (on the first frame while enabled, after the whole scene has
// woken), Update (each frame while enabled), OnDestroy, and OnApplicationQuit when the app quits.
// OnApplicationPause(true) runs when the game goes out of sight (its window minimised or hidden),
// OnApplicationPause(false) when it is back.
// Each concrete type declares `static constexpr const char* kTypeName`, its name in scene files.
class Component : public std::enable_shared_from_this<Component> {
 public:
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component() = default;

  virtual const char* TypeName() const = 0;

  GameObject& gameObject() const { return *object_; }
  Engine& engine() const;

  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool IsActiveAndEnabled() const;
  bool IsDestroyed() const { return destroyed_; }
  bool HasStarted() const { return started_; }

  // Runs `routine` up to its first wait; it then belongs to this component and dies with it.
  std::shared_ptr<RoutineTask> StartRoutine(Routine routine);
  void StopAllRoutines();

  // Reads the component's settings from the scene file; a wrong type throws ConfigError.
  virtual void Configure(const SettingsReader& settings) { (void)settings; }
  virtual void Awake() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void OnEnable() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationQuit() {}
  virtual void OnApplicationPause(bool paused) { (void)paused; }

 private:
  friend class Engine;
  friend class GameObject;
  GameObject* object_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool destroyed_ = false;
};

// Convenience base that fills in TypeName from the derived type's kTypeName.
template <typename T>
class ComponentOf : public Component {
 public:
  const char* TypeName() const override { return T::kTypeName; }
};

// Weak reference to a component: empty once the component is destroyed.
template <typename T>
class ComponentRef {
 public:
  ComponentRef() = default;
  ComponentRef(T* c) {  // NOLINT: implicit by design
    if (c) ref_ = std::static_pointer_cast<T>(c->shared_from_this());
  }
  T* get() const {
    auto p = ref_.lock();
    return p && !p->IsDestroyed() ? p.get() : nullptr;
  }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() { ref_.reset(); }

 private:
  std::weak_ptr<T> ref_;
};

}  // namespace tobble
