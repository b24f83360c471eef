// Raw bytes into the listener's request reading (its parser, limits and refusals) and, for a
// request that reads, the local server's target rules.
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/internal/session.h"
#include "shell/localserver/http_server.h"
#include "shell/localserver/request_target.h"

namespace {

using tobble::listener::Parser;

void CheckTarget(std::string_view target) {
  const std::string raw = tobble::RawFilePath(target);
  std::string path;
  tobble::TargetVerdict verdict = tobble::DecodeFilePath(raw, &path);
  if (verdict == tobble::TargetVerdict::Ok) {
    // A path that passes names a file beneath the root, decoded: it starts with "/", has no ".."
    // segment and no NUL.
    if (path.empty() || path.front() != '/') __builtin_trap();
    std::string wrapped = std::string(path) + "/";
    if (wrapped.find("/../") != std::string::npos) __builtin_trap();
    if (path.find('\0') != std::string::npos) __builtin_trap();
  }
  (void)tobble::ContentTypeFor(path);
  (void)tobble::HTTPServer::Delivers("/app/", target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the rest arrives: in pieces of that many bytes (1 to 256), as a
  // slow client would send them.
  const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  tobble::listener::Limits limits;
  Parser parser;
  tobble::listener::ConfigureParser(parser, limits);
  std::string pending;
  boost::system::error_code ec;
  bool head_checked = false;
  std::size_t offset = 0;
  while (!parser.is_done()) {
    if (offset < bytes.size()) {
      pending.append(bytes.substr(offset, piece));
      offset += piece;
    } else {
      // As Beast's own read does at the end of the stream.
      if (parser.got_some()) parser.put_eof(ec);
      break;
    }
    for (;;) {
      std::size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      pending.erase(0, used);
      if (ec == boost::beast::http::error::need_more) {
        ec = {};
        break;
      }
      if (ec || parser.is_done()) break;
      if (parser.is_header_done() && !head_checked) {
        head_checked = true;
        if (tobble::listener::CheckHead(parser, limits)) return 0;
      }
      if (used == 0) break;
    }
    if (ec) break;
  }
  int refusal = ec ? tobble::listener::RefusalStatus(ec) : 0;
  if (refusal != 0 && refusal != 400 && refusal != 413 && refusal != 431) __builtin_trap();
  if (!parser.is_header_done()) return 0;
  const auto& message = parser.get();
  std::string_view target(message.target().data(), message.target().size());
  CheckTarget(target);
  tobble::listener::Response response = tobble::listener::Response::Text(200, std::string(target));
  (void)tobble::listener::SerializeHead(response, static_cast<int>(message.version()),
                                        message.keep_alive());
  return 0;
}
