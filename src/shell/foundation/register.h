/*
 * Declares the call that adds the foundation components to a registry.
 */
#pragma once

#include "engine/registry.h"

namespace tobble {
void RegisterFoundationComponents(ComponentRegistry& registry);
}
