/*
 * Looks up headers and words outcomes for logs, without changing the response.
 */
#include "platform/http/http_response.h"

#include <strings.h>

namespace tobble {

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return {};
}

// An error after the head keeps its status: "GET u: connection error: reset (status 200)". Status
// 0 is left out.
std::string HttpResponse::Outcome(const std::string& method, const std::string& url) const {
  const std::string request = method + " " + url + ": ";
  if (connectionError)
    return request + "connection error: " + (error.empty() ? "no answer" : error) +
           (status ? " (status " + std::to_string(status) + ")" : "");
  return request + "HTTP " + std::to_string(status);
}

}  // namespace tobble
