#pragma once

#include <atomic>
#include <utility>

namespace tobble {

// The one object of a kind that serves the process right now (the settings, the device, the
// preferences, the engine...), installed for a scope and restored when it ends:
//
//   Device& device = ...;
//   ScopedCurrent<Device> use(device);   // Current<Device>() is &device from here
//   ...                                  // and what it was before once `use` goes
//
// Scopes nest: each one restores what it found. A scope that ends while a later one still
// stands (the two not nested) leaves the later one in place. The pointer may be read on any
// thread; installing is the owner's business, done before other threads look.
template <typename T>
class ScopedCurrent {
 public:
  explicit ScopedCurrent(T& object) : ScopedCurrent(&object) {}
  // nullptr installs nothing for the scope: Current<T>() is nullptr until it ends.
  explicit ScopedCurrent(T* object) : installed_(object), previous_(slot_.exchange(object)) {}
  ~ScopedCurrent() {
    T* expected = installed_;
    slot_.compare_exchange_strong(expected, previous_);
  }
  ScopedCurrent(const ScopedCurrent&) = delete;
  ScopedCurrent& operator=(const ScopedCurrent&) = delete;

  // The object installed now, or nullptr.
  static T* Get() { return slot_.load(); }

 private:
  static inline std::atomic<T*> slot_{nullptr};
  T* const installed_;
  T* const previous_;
};

// A scope that owns the object it installs: made from `args`, installed as the current
// `Installed` (T itself, or const T to hand out read-only access), gone with the scope.
//
//   ScopedOwnedCurrent<Preferences> prefs(dir / "preferences.db");
template <typename T, typename Installed = T>
class ScopedOwnedCurrent {
 public:
  template <typename... Args>
  explicit ScopedOwnedCurrent(Args&&... args) : object_{std::forward<Args>(args)...} {}
  ScopedOwnedCurrent(const ScopedOwnedCurrent&) = delete;
  ScopedOwnedCurrent& operator=(const ScopedOwnedCurrent&) = delete;

  T& get() { return object_; }

 private:
  T object_;
  ScopedCurrent<Installed> use_{object_};  // after object_: installed once it is made
};

// The object of kind T installed now, or nullptr.
template <typename T>
T* Current() {
  return ScopedCurrent<T>::Get();
}

}  // namespace tobble
