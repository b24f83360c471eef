#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tobble {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The outcome of one request. `connectionError` means no HTTP answer came back (refused, reset,
// bad URL, TLS failure, missing packaged file); `status` is whatever the exchange reached.
struct HttpResponse {
  long status = 0;
  bool connectionError = false;
  // The body passed the request's limit (HttpGetLimits): the transfer was cut there and `body`
  // is empty.
  bool tooLarge = false;
  std::string error;
  std::vector<uint8_t> body;
  HttpHeaders headers;

  std::string text() const { return std::string(body.begin(), body.end()); }
  bool ok() const { return !connectionError && status >= 200 && status < 300; }
  // First header of that name (case-insensitive), or empty.
  std::string Header(const std::string& name) const;
  // What came of `method url`, for a log line: "GET URL: HTTP 500", "GET URL: connection
  // error: Could not connect: Connection refused".
  std::string Outcome(const std::string& method, const std::string& url) const;
};

}  // namespace tobble
