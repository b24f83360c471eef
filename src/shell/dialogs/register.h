#pragma once

#include "engine/registry.h"

namespace tobble {
// The dialog components and the "DialogManager.hide" button action.
void RegisterDialogComponents(ComponentRegistry& registry);
}  // namespace tobble
