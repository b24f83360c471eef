/*
 * Maps action names to functions for the whole process and runs them on request. Registration must
 * come before the Invoke that needs it; an empty name means nothing is wired and is passed over
 * silently.
 */
#include "platform/ui/ui_actions.h"

#include <map>

#include "base/log.h"

namespace tobble {
namespace {
// Built on first use, so registering during static initialisation works too.
std::map<std::string, UiActions::Action>& Table() {
  static std::map<std::string, UiActions::Action> table;
  return table;
}
}  // namespace

void UiActions::Register(const std::string& name, Action action) {
  // A second registration under the same name replaces the first.
  Table()[name] = std::move(action);
}

bool UiActions::Has(const std::string& name) {
  return Table().count(name) > 0;
}

void UiActions::Invoke(const std::string& name, const nlohmann::json& argument,
                       const std::string& caller) {
  if (name.empty()) return;
  auto it = Table().find(name);
  if (it == Table().end()) {
    Log::Info(caller + ": no action named '" + name + "'");
    return;
  }
  // Copy first: the action may reload the scene or register actions.
  Action action = it->second;
  action(argument);
}

}  // namespace tobble
