#pragma once

#include "engine/registry.h"

namespace tobble {
// HTTPServer and RequestHandler.
void RegisterLocalServerComponents(ComponentRegistry& registry);
}  // namespace tobble
