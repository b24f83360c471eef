/*
 * Declares the call that enters the diagnostics components in a registry.
 */
#pragma once

#include "engine/registry.h"

namespace tobble {
void RegisterDiagnosticsComponents(ComponentRegistry& registry);
}
