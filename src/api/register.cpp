/*
 * Adds APIManager to the component registry that the caller passes in.
 */
#include "api/register.h"

#include "api/api_manager.h"

namespace tobble {

void RegisterApiComponents(ComponentRegistry& registry) {
  registry.Register<APIManager>();
}

}  // namespace tobble
