/*
 * Adds the API manager to the component registry it is handed.
 */
#include "shell/api/register.h"

#include "shell/api/api_manager.h"

namespace tobble {

void RegisterApiComponents(ComponentRegistry& registry) {
  registry.Register<APIManager>();
}

}  // namespace tobble
