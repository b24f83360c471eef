/*
 * Keeps one unowned BootActions pointer for the process, null until SetCurrent installs one.
 */
#include "shell/dialogs/boot_actions.h"

namespace tobble {
namespace {
BootActions* g_actions = nullptr;
}

BootActions* BootActions::Current() {
  return g_actions;
}
void BootActions::SetCurrent(BootActions* actions) {
  g_actions = actions;
}

}  // namespace tobble
