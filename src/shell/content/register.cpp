/*
 * Adds AssetBundleManager to the registry that the caller passes in.
 */
#include "shell/content/register.h"

#include "shell/content/asset_bundle_manager.h"

namespace tobble {
void RegisterContentComponents(ComponentRegistry& registry) {
  registry.Register<AssetBundleManager>();
}
}  // namespace tobble
