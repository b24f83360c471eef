#pragma once

#include "engine/registry.h"

namespace tobble {
// The web view host and the web view component; also points the dialog's web page at the
// engine's web view.
void RegisterWebViewComponents(ComponentRegistry& registry);
}  // namespace tobble
