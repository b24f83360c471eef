/*
 * Declares the call that registers the boot controller and its environment-change action.
 */
#pragma once

#include "engine/registry.h"

namespace tobble {
void RegisterBootComponents(ComponentRegistry& registry);
}
