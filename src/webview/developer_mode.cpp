/*
 * Developer mode holds when the devtools option is set or the device runs a development build.
 */
#include "webview/developer_mode.h"

#include "engine/app_settings.h"
#include "engine/device.h"

namespace tobble {

bool DevtoolsRequested() {
  return AppSettings::Current().options().devtools;
}

bool DeveloperMode() {
  return DevtoolsRequested() || Device::Current().IsDevelopmentBuild();
}

}  // namespace tobble
