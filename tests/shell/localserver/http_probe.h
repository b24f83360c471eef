#pragma once

#include <cstddef>
#include <string>

namespace tobble::testing {

// What a plain HTTP/1.1 client saw. status 0: the connection closed without an answer.
struct Reply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  std::size_t bodyBytes = 0;  // counted even when the body is discarded
  bool refused = false;       // nothing listened on the port
  std::string Header(const std::string& name) const;
};

// Sends `request` as raw bytes to 127.0.0.1:`port` and reads until the server closes the
// connection (requests carry "Connection: close"). Blocking, with a 20 s socket time-out: run it
// off the main thread while the main context is pumped.
Reply Exchange(int port, const std::string& request, bool keep_body = true);

// "GET <target> HTTP/1.1" with Host and "Connection: close".
std::string GetRequest(const std::string& target, const std::string& host = "localhost");

// A port that was free a moment ago (bound on loopback, then closed).
int FreePort();

}  // namespace tobble::testing
