/*
 * Adds Test to the given registry, the one component registered here.
 */
#include "shell/diagnostics/register.h"

#include "shell/diagnostics/internal/test_component.h"

namespace tobble {
void RegisterDiagnosticsComponents(ComponentRegistry& registry) {
  registry.Register<Test>();
}
}  // namespace tobble
