#include "register_all.h"

#include "foundation/register.h"

namespace tobble {

ComponentRegistry AllComponents() {
  ComponentRegistry registry;
  RegisterFoundationComponents(registry);
  return registry;
}

}  // namespace tobble
