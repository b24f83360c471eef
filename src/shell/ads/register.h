/*
 * Declares the function that registers the ad components.
 */
#pragma once

#include "engine/registry.h"

namespace tobble {
void RegisterAdsComponents(ComponentRegistry& registry);
}
