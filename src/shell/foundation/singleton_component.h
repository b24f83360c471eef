#pragma once

#include <string>

#include "base/log.h"
#include "base/threading/main_thread.h"
#include "engine/engine.h"

namespace tobble {

// Base of the service components: Instance reaches the one live component of type T, finding
// it in the scene or creating it; duplicates remove themselves when they wake.
template <typename T>
class SingletonComponent : public ComponentOf<T> {
 public:
  static T& Instance() {
    TOBBLE_ASSERT_MAIN_THREAD();
    if (T* live = instance_.get()) return *live;
    Engine& engine = Engine::Current();
    instance_ = engine.FindFirstComponent<T>();
    if (T* found = instance_.get()) return *found;
    Log::Error(std::string(T::kTypeName) +
               " : no object in the scene carries this component; creating one");
    auto& object = engine.CreateObject(T::kTypeName);
    // The new component wakes while it is added, finds itself and becomes the instance.
    T& created = object.template AddComponent<T>();
    instance_ = &created;
    return created;
  }

  // The instance if one is already known; never looks up or creates. Main thread only, like
  // every access to a component: other threads post to it (MainThread::Post).
  static T* Existing() {
    TOBBLE_ASSERT_MAIN_THREAD();
    return instance_.get();
  }

  void OnApplicationQuit() override { instance_.reset(); }

 protected:
  virtual void OnAwake() {}

  void Awake() final {
    if (&Instance() != this) {
      this->engine().Destroy(*this);
      return;
    }
    OnAwake();
  }

 private:
  static inline ComponentRef<T> instance_;
};

}  // namespace tobble
