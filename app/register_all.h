#pragma once

#include "engine/registry.h"

namespace tobble {
// Every component type the shell's scene files may name.
ComponentRegistry AllComponents();
}  // namespace tobble
