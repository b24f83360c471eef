#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tobble {

// Named actions that buttons and toggles are wired to in the scene ("onClick":
// "DialogManager.hide"). Subsystems register their actions with the component types they own.
class UiActions {
 public:
  using Action = std::function<void(const nlohmann::json& argument)>;
  static void Register(const std::string& name, Action action);
  static bool Has(const std::string& name);
  // Runs the action; an unknown name is one log line naming it and `caller`.
  static void Invoke(const std::string& name, const nlohmann::json& argument,
                     const std::string& caller);
};

}  // namespace tobble
