/*
 * Adds the AdMob component type to the given registry.
 */
#include "shell/ads/register.h"

#include "shell/ads/admob.h"

namespace tobble {
void RegisterAdsComponents(ComponentRegistry& registry) {
  registry.Register<AdMob>();
}
}  // namespace tobble
