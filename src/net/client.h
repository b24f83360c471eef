#pragma once

// An HTTP/1.1 client on the listener's own I/O thread, for a server that fills its answers from
// another server (a read-through cache): the fetch, the writing of what arrives and the answers
// that send it all happen on one thread, with no hand-over between threads.
//
//   void Handle(const Request& request, Reply reply) {
//     listener::Fetch fetch;
//     fetch.url = "http://127.0.0.1:8080/a.js";
//     fetch.onHead = [](const listener::FetchHead& head) { return head.status == 200; };
//     fetch.onPiece = [](std::span<const std::uint8_t> piece) { ...; return true; };
//     fetch.onEnd = [](const std::string& error) { ... error.empty(): the body came whole ... };
//     auto transfer = request.client.Get(std::move(fetch));
//   }
//
// Plain "http://" only (Handles). Connections are kept alive and reused, at most
// `kConnectionsPerHost` to one host and port; more transfers wait for one. Redirects are not
// followed (a 3xx comes as the head). Bodies are taken as they come, never held whole.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tobble::listener {

struct Core;

// What the other server answered, before its body.
struct FetchHead {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::int64_t length = -1;  // the announced body length; -1: chunked, or up to the close
  // The first header of that name (case-insensitive), or empty.
  std::string_view Header(std::string_view name) const;
};

// One GET. Returning false from onHead or onPiece ends the transfer there (its connection is
// closed, not drained) with no further call.
struct Fetch {
  std::string url;  // "http://host[:port]/target"
  std::vector<std::pair<std::string, std::string>> headers;
  // For the whole exchange, however slowly bytes still come.
  std::chrono::milliseconds timeout{30'000};
  std::function<bool(const FetchHead& head)> onHead;
  std::function<bool(std::span<const std::uint8_t> piece)> onPiece;
  // `error` empty: the body came whole; else why it did not (refused, cut, the time-out, the
  // listener stopping).
  std::function<void(const std::string& error)> onEnd;
};

class FetchTransfer;

// A handle on a listener's client; any thread may copy it and start transfers. The callbacks
// run on the listener's I/O thread.
class Client {
 public:
  static constexpr int kConnectionsPerHost = 16;

  Client() = default;  // of no listener: Get starts nothing
  explicit Client(std::weak_ptr<Core> core) : core_(std::move(core)) {}

  // Starts `fetch` on a later turn of the I/O loop (never inside this call). Null when the
  // listener has stopped: no callback will come then.
  std::shared_ptr<FetchTransfer> Get(Fetch fetch) const;
  // Any thread: from here on no callback of `transfer` starts (one already running finishes).
  static void Cancel(const std::shared_ptr<FetchTransfer>& transfer);
  // Whether `url` is one this client fetches ("http://", any case).
  static bool Handles(std::string_view url);

 private:
  std::weak_ptr<Core> core_;
};

}  // namespace tobble::listener
