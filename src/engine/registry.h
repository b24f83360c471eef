/*
 * Lets components be created from a name known only at run time. Register<T>() wraps a default
 * construction of T in a factory and hands it to Add(); Create() later looks up the name and calls
 * that factory.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"

namespace tobble {

// Maps the type names used in scene files to component factories.
class ComponentRegistry {
 public:
  using Factory = std::function<std::shared_ptr<Component>()>;

  // T needs a kTypeName and a public default constructor.
  template <typename T>
  void Register() {
    Add(T::kTypeName, [] { return std::make_shared<T>(); });
  }
  void Add(const std::string& type_name, Factory factory);
  bool Has(const std::string& type_name) const { return factories_.count(type_name) > 0; }
  std::shared_ptr<Component> Create(const std::string& type_name) const;
  std::vector<std::string> Names() const;

 private:
  // Ordered by name, so Names() comes out sorted.
  std::map<std::string, Factory> factories_;
};

}  // namespace tobble
