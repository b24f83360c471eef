/*
 * Declares the call that adds the UI components to a registry.
 */
#pragma once

#include "engine/registry.h"

namespace tobble {
void RegisterUiComponents(ComponentRegistry& registry);
}
