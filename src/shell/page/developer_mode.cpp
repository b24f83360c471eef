/*
 * Answers both questions afresh from the app options and the device on each call, keeping no
 * state.
 */
#include "shell/page/internal/developer_mode.h"

#include "platform/app_settings.h"
#include "platform/device.h"

namespace tobble {

bool DevtoolsRequested() {
  return AppSettings::Current().options().devtools;
}

bool DeveloperMode() {
  return DevtoolsRequested() || Device::Current().IsDevelopmentBuild();
}

}  // namespace tobble
