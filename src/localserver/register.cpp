/*
 * Makes the HTTP listener and the component that answers its requests known to the registry.
 */
#include "localserver/register.h"

#include "localserver/http_server.h"
#include "localserver/request_handler.h"

namespace tobble {
void RegisterLocalServerComponents(ComponentRegistry& registry) {
  registry.Register<HTTPServer>();
  registry.Register<RequestHandler>();
}
}  // namespace tobble
