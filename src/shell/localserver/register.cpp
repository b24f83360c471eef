/*
 * Enters the local server's two component types into the caller's registry, one Register call per
 * type.
 */
#include "shell/localserver/register.h"

#include "shell/localserver/http_server.h"
#include "shell/localserver/internal/request_handler.h"

namespace tobble {
void RegisterLocalServerComponents(ComponentRegistry& registry) {
  registry.Register<HTTPServer>();
  registry.Register<RequestHandler>();
}
}  // namespace tobble
