#pragma once

// Requests with every kind of Transfer-Encoding, shared by the listener's suite and the
// development server's (which stands on the same listener).

#include <string>
#include <vector>

namespace tobble::testing {

struct TransferCodingCase {
  const char* name;
  std::string fields;  // the framing header lines, each ending in CRLF
  bool readable;       // a single final "chunked": the body is read; else 400
};

inline const std::vector<TransferCodingCase>& TransferCodingCases() {
  static const std::vector<TransferCodingCase> cases = {
      {"chunked", "Transfer-Encoding: chunked\r\n", true},
      {"chunked in any case", "Transfer-Encoding: ChUnKeD\r\n", true},
      {"chunked amid spaces", "Transfer-Encoding:  chunked \t\r\n", true},
      {"xchunked", "Transfer-Encoding: xchunked\r\n", false},
      {"chunked, identity", "Transfer-Encoding: chunked, identity\r\n", false},
      {"identity", "Transfer-Encoding: identity\r\n", false},
      {"gzip, chunked (a coding that is not decoded)", "Transfer-Encoding: gzip, chunked\r\n",
       false},
      {"gzip and chunked on two lines", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       false},
      {"chunked, chunked", "Transfer-Encoding: chunked, chunked\r\n", false},
      {"chunked on two lines", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
       false},
      {"empty", "Transfer-Encoding: \r\n", false},
      {"chunked with a parameter", "Transfer-Encoding: chunked;x=1\r\n", false},
      {"chunked and a length", "Transfer-Encoding: chunked\r\nContent-Length: 35\r\n", false},
      {"xchunked and a length", "Transfer-Encoding: xchunked\r\nContent-Length: 35\r\n", false},
  };
  return cases;
}

// The request the body of every case carries; it must never be read as a request of its own.
inline std::string SmuggledRequest() {
  return "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";  // 35 bytes
}

// A POST to `target` with the case's framing: a readable one carries the smuggled request as
// its chunked body; any other is followed by the smuggled request's bytes as they are, as a
// client that meant them as a body of another framing would send them.
inline std::string PostWithCoding(const TransferCodingCase& c, const std::string& target) {
  std::string body =
      c.readable ? "23\r\n" + SmuggledRequest() + "\r\n0\r\n\r\n" : SmuggledRequest();
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n" + body;
}

}  // namespace tobble::testing
