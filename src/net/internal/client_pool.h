#pragma once

// The client's connections and transfers, on the listener's I/O thread. Internal.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/threading/thread_annotations.h"
#include "base/threading/thread_role.h"
#include "net/client.h"

namespace tobble::listener {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One connection to a host, with what was read past the last answer.
struct ClientConnection {
  // Beast reads no more than the buffer's free room at a time: room for a whole piece.
  explicit ClientConnection(asio::io_context& io) : socket(io) { buffer.reserve(64 * 1024); }
  tcp::socket socket;
  boost::beast::flat_buffer buffer;
  std::vector<std::uint8_t> piece;  // where bodies are read into
  std::string host;                 // the pool's key: "host:port"
};

class FetchTransfer {
 public:
  explicit FetchTransfer(Fetch f) : fetch(std::move(f)) {}

  Fetch fetch;
  std::atomic<bool> cancelled{false};
  std::weak_ptr<Core> core;

  // The I/O thread's from here.
  std::string host;         // as in the URL, for the Host header
  std::string resolveHost;  // the name or address alone
  std::string port;         // "80" when the URL names none
  std::string target;       // "/path?query"
  std::string key;          // "host:port"
  std::string request;
  std::shared_ptr<ClientConnection> connection;  // shared with the handlers on its socket
  std::optional<tcp::resolver> resolver;
  std::optional<asio::steady_timer> deadline;
  std::optional<boost::beast::http::response_parser<boost::beast::http::buffer_body>> parser;
  std::uint64_t left = 0;  // of a body of known length read past the parser: bytes to come
  bool keepAlive = false;  // the server keeps the connection after this answer
  bool complete = false;   // the answer was read to its end
  bool reused = false;     // on a kept-alive connection, which the server may have closed meanwhile
  bool answered = false;   // the answer's head came
  bool timedOut = false;
  bool ended = false;
};

class ClientPool {
 public:
  ClientPool(asio::io_context& io, const ThreadRole& io_thread) : io_(io), io_thread_(io_thread) {}

  // Each asserts the I/O thread itself, as the analysis cannot tell that the pool's role is the
  // caller's.
  void Start(const std::shared_ptr<FetchTransfer>& t);
  // Ends `t` without its callbacks (cancelled).
  void Abort(const std::shared_ptr<FetchTransfer>& t);
  // Ends every transfer, telling each that the listener stops, and closes every connection;
  // later starts end at once.
  void CloseAll();

 private:
  using Endpoints = std::vector<tcp::endpoint>;
  struct Host {
    std::vector<std::shared_ptr<ClientConnection>> idle;
    std::shared_ptr<const Endpoints> endpoints;  // the name's addresses, when looked up
    std::chrono::steady_clock::time_point resolvedAt;
    std::deque<std::shared_ptr<FetchTransfer>> waiting;
    int open = 0;  // connections, idle ones included
  };

  void Acquire(const std::shared_ptr<FetchTransfer>& t) TOBBLE_REQUIRES(io_thread_);
  void Connect(const std::shared_ptr<FetchTransfer>& t) TOBBLE_REQUIRES(io_thread_);
  void ConnectTo(const std::shared_ptr<FetchTransfer>& t,
                 std::shared_ptr<const Endpoints> endpoints, std::size_t next,
                 boost::system::error_code last) TOBBLE_REQUIRES(io_thread_);
  void Send(const std::shared_ptr<FetchTransfer>& t) TOBBLE_REQUIRES(io_thread_);
  void ReadHead(const std::shared_ptr<FetchTransfer>& t) TOBBLE_REQUIRES(io_thread_);
  void OnHead(const std::shared_ptr<FetchTransfer>& t) TOBBLE_REQUIRES(io_thread_);
  void ReadBody(const std::shared_ptr<FetchTransfer>& t) TOBBLE_REQUIRES(io_thread_);
  // A body of known length, read straight into the piece with no copy through the parser.
  void ReadKnownLength(const std::shared_ptr<FetchTransfer>& t) TOBBLE_REQUIRES(io_thread_);
  // Hands a piece to the caller; false when the transfer ended there.
  bool Deliver(const std::shared_ptr<FetchTransfer>& t, std::span<const std::uint8_t> piece)
      TOBBLE_REQUIRES(io_thread_);
  // A kept-alive connection the server had closed: the request goes again on a new one.
  bool Retry(const std::shared_ptr<FetchTransfer>& t, const boost::system::error_code& ec)
      TOBBLE_REQUIRES(io_thread_);
  void Failed(const std::shared_ptr<FetchTransfer>& t, const boost::system::error_code& ec)
      TOBBLE_REQUIRES(io_thread_);
  void End(const std::shared_ptr<FetchTransfer>& t, const std::string& error, bool tell)
      TOBBLE_REQUIRES(io_thread_);
  // After the answer: the connection goes to the next waiting transfer, or waits idle.
  void Keep(std::shared_ptr<ClientConnection> connection) TOBBLE_REQUIRES(io_thread_);
  void WatchIdle(const std::shared_ptr<ClientConnection>& connection) TOBBLE_REQUIRES(io_thread_);
  void Discard(const std::shared_ptr<ClientConnection>& connection) TOBBLE_REQUIRES(io_thread_);
  // A connection's slot came free: the next transfer waiting for that host connects.
  void Vacated(const std::string& key) TOBBLE_REQUIRES(io_thread_);

  asio::io_context& io_;
  const ThreadRole& io_thread_;
  std::unordered_map<std::string, Host> hosts_ TOBBLE_GUARDED_BY(io_thread_);
  std::unordered_map<FetchTransfer*, std::shared_ptr<FetchTransfer>> live_
      TOBBLE_GUARDED_BY(io_thread_);
  bool closed_ TOBBLE_GUARDED_BY(io_thread_) = false;
};

}  // namespace tobble::listener
