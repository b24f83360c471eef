/*
 * Adds the ad component type to the caller's component registry.
 */
#include "webview/admob_register.h"

#include "webview/admob.h"

namespace tobble {
void RegisterAdsComponents(ComponentRegistry& registry) {
  registry.Register<AdMob>();
}
}  // namespace tobble
