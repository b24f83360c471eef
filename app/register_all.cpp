#include "register_all.h"

#include "boot/register.h"
#include "diagnostics/register.h"
#include "foundation/register.h"

namespace tobble {

ComponentRegistry AllComponents() {
  ComponentRegistry registry;
  RegisterFoundationComponents(registry);
  RegisterBootComponents(registry);
  RegisterDiagnosticsComponents(registry);
  return registry;
}

}  // namespace tobble
