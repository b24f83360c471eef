/*
 * Declares the call that registers content components with a given registry.
 */
#pragma once

#include "engine/registry.h"

namespace tobble {
void RegisterContentComponents(ComponentRegistry& registry);
}  // namespace tobble
