#include "platform/http/http_response.h"

#include <strings.h>

namespace tobble {

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return {};
}

}  // namespace tobble
