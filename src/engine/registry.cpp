/*
 * Stores component factories by type name and runs the matching one on request.
 */
#include "engine/registry.h"

namespace tobble {

void ComponentRegistry::Add(const std::string& type_name, Factory factory) {
  // A name added twice keeps the later factory.
  factories_[type_name] = std::move(factory);
}

std::shared_ptr<Component> ComponentRegistry::Create(const std::string& type_name) const {
  auto it = factories_.find(type_name);
  // An unknown name gives nullptr, which the caller must check for.
  return it == factories_.end() ? nullptr : it->second();
}

std::vector<std::string> ComponentRegistry::Names() const {
  std::vector<std::string> names;
  for (auto& [name, f] : factories_) names.push_back(name);
  return names;
}

}  // namespace tobble
