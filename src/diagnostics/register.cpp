/*
 * Adds the Test component type to the registry the caller passes.
 */
#include "diagnostics/register.h"

#include "diagnostics/test_component.h"

namespace tobble {
void RegisterDiagnosticsComponents(ComponentRegistry& registry) {
  registry.Register<Test>();
}
}  // namespace tobble
