/*
 * Declares the call that enters the API layer's components in a registry.
 */
#pragma once

#include "engine/registry.h"

namespace tobble {

void RegisterApiComponents(ComponentRegistry& registry);

}  // namespace tobble
