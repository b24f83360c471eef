/*
 * Adds AdMob to the component registry that the caller passes in.
 */
#include "ads/register.h"

#include "ads/admob.h"

namespace tobble {
void RegisterAdsComponents(ComponentRegistry& registry) {
  registry.Register<AdMob>();
}
}  // namespace tobble
