#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"

namespace tobble {

class Engine;

// A named scene object holding components. Owned by the engine.
class GameObject {
 public:
  GameObject(Engine& engine, std::string name) : engine_(engine), name_(std::move(name)) {}
  GameObject(const GameObject&) = delete;
  GameObject& operator=(const GameObject&) = delete;

  const std::string& name() const { return name_; }
  Engine& engine() const { return engine_; }

  bool ActiveSelf() const { return active_; }
  void SetActive(bool active);
  bool IsDestroyed() const { return destroyed_; }
  bool SurvivesSceneLoad() const { return survives_; }

  template <typename T>
  T* GetComponent() const {
    for (auto& c : components_) {
      if (c->IsDestroyed()) continue;
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    }
    return nullptr;
  }

  // Creates, configures with empty settings and wakes a component of type T.
  template <typename T>
  T& AddComponent();

  const std::vector<std::shared_ptr<Component>>& components() const { return components_; }

 private:
  friend class Engine;
  Engine& engine_;
  std::string name_;
  bool active_ = true;
  bool survives_ = false;
  bool destroyed_ = false;
  std::vector<std::shared_ptr<Component>> components_;
};

}  // namespace tobble
