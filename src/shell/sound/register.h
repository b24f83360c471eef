/*
 * Declares the call that enters the sound components in a registry.
 */
#pragma once

#include "engine/registry.h"

namespace tobble {
void RegisterSoundComponents(ComponentRegistry& registry);
}
