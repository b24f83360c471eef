#pragma once

// A small HTTP/1.1 listener on Boost.Beast, run by one I/O thread of its own.
//
//   tobble::listener::Options options;            // loopback (127.0.0.1 and [::1]), any free port
//   tobble::listener::Listener server(options, [](const Request& request, Reply reply) {
//     std::move(reply).Send(Response::Text(200, "saw " + std::string(request.target)));
//   });
//   if (Status started = server.Start(); !started) { ... started.error() ... }  // not bound
//   ... server.port() ...
//   server.Stop();                                 // also done by the destructor
//
// The handler runs on the I/O thread, for one request at a time, in the order they were read;
// a connection's next request is read only once its answer has gone out. The handler must not
// block: to answer later (a download on another thread), keep the Reply and call Send from any
// thread; an unanswered Reply that is dropped answers 503, and a handler that throws before
// answering gets 500 (with the connection closed). Files are answered with
// Response::File, which sends them with sendfile(2) straight from the descriptor.
//
// The target reaches the handler exactly as the client sent it: no percent-decoding, no folding
// of "." or "..", no change of case. Requests the listener refuses never reach the handler: a
// head over the limit (431), a body beyond its limit (413, and only a few KiB on GET and HEAD),
// a request that cannot be parsed (400); each closes its connection. Time-outs drop a client
// that sends its head too slowly or does not read its answer; at the connection cap the
// longest idle connection is closed to make room, else the one whose head has been arriving
// longest. A request whose Transfer-Encoding is anything but a single final "chunked" gets
// 400. Every such event is logged as one line. Every socket is close-on-exec.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files/unique_fd.h"
#include "base/result.h"
#include "net/client.h"

namespace tobble::listener {

struct Limits {
  std::size_t maxHeadBytes = 16 * 1024;            // request line and headers
  std::size_t maxGetBodyBytes = 4 * 1024;          // a body on GET or HEAD
  std::size_t maxBodyBytes = 8 * 1024 * 1024;      // a body on any other method
  std::chrono::milliseconds headTimeout{10'000};   // from a head's first byte to its end
  std::chrono::milliseconds idleTimeout{75'000};   // a kept-alive connection waiting for a request
  std::chrono::milliseconds writeTimeout{15'000};  // an answer that makes no progress
  // At most; lowered to what the process's descriptor limit allows (ConnectionsWithin).
  std::size_t maxConnections = 512;
};

// The process's soft limit of open descriptors (RLIMIT_NOFILE); the largest size_t when none.
std::size_t DescriptorLimit();
// The connection cap that fits `descriptor_limit` beside the rest of the process, at most
// `wanted`.
std::size_t ConnectionsWithin(std::size_t descriptor_limit, std::size_t wanted);

struct Options {
  int port = 0;  // 0: any free port (the same one on every address)
  // Addresses to listen on. An IPv6 address the machine lacks is skipped when another is bound.
  std::vector<std::string> addresses = Loopback();
  int backlog = 511;
  Limits limits;
  // One line per event (limits, refusals, descriptor exhaustion); from the I/O thread.
  std::function<void(std::string_view)> log;

  static std::vector<std::string> Loopback() { return {"127.0.0.1", "::1"}; }
  static std::vector<std::string> AllInterfaces() { return {"0.0.0.0", "::"}; }
};

// One request as read. Views stay valid only during the handler's call.
class Request {
 public:
  std::string_view method;
  std::string_view target;  // as received
  int version = 11;         // 10 or 11
  std::string_view body;
  std::string_view peer;  // the client's address ("127.0.0.1", "::1", ...)
  Client client;          // fetches from other servers, on the listener's thread
  // The first header of that name (case-insensitive), or empty.
  std::string_view Header(std::string_view name) const;
  // Every header as received, in order.
  std::vector<std::pair<std::string_view, std::string_view>> Headers() const;

 private:
  friend class Session;
  const void* message_ = nullptr;  // the parsed message, for Header
};

// A body another thread is still writing to a file: the answer sends what has been written so
// far and waits for more. The writer calls Advance as bytes land, and Fail when the rest will
// never come (the connection is then closed short of its length, so the client sees the cut).
class GrowingBody {
 public:
  // Any thread.
  void Advance(std::uint64_t written);
  void Fail();
  // The bytes written so far; `failed` when no more will come.
  std::uint64_t Written(bool* failed) const;
  // Calls `wake` once, from whichever thread, when more than `had` bytes are written or the
  // writer failed; at once when that is so already.
  void WhenMore(std::uint64_t had, std::function<void()> wake);

 private:
  void Wake(std::unique_lock<std::mutex> lock);

  mutable std::mutex mutex_;
  std::uint64_t written_ = 0;                 // guarded by mutex_
  bool failed_ = false;                       // guarded by mutex_
  std::vector<std::function<void()>> wakes_;  // guarded by mutex_
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::shared_ptr<const std::string> bytes;                  // body in memory (may be shared)
  UniqueFd file;                                             // or: body sent from this file
  std::uint64_t fileOffset = 0;
  std::uint64_t fileSize = 0;
  // With `file`: the file is still being written; `fileSize` is the length it will have.
  std::shared_ptr<GrowingBody> growing;
  bool close = false;  // close the connection after this answer

  static Response Empty(int status);
  static Response Text(int status, std::string text,
                       std::string content_type = "text/plain; charset=utf-8");
  static Response Bytes(int status, std::shared_ptr<const std::string> body,
                        std::string content_type);
  static Response File(int status, UniqueFd fd, std::uint64_t size, std::string content_type);
};

struct Core;
class Session;

// The answer to one request. Move-only; Send may be called once, from any thread.
class Reply {
 public:
  Reply() = default;
  Reply(std::shared_ptr<Session> session, std::shared_ptr<Core> core);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void Send(Response response) &&;
  // Answers nothing: hands the connection's socket (blocking) to `take` on the I/O thread, and
  // the listener forgets the connection. For a server that must write raw bytes itself (a test
  // server's broken answers). `take` is not called when the listener has stopped.
  void TakeConnection(std::function<void(UniqueFd)> take) &&;
  bool pending() const { return session_ != nullptr; }

 private:
  // Unanswered and gone: 503, or 500 when the handler that held it is failing.
  void Drop();
  std::shared_ptr<Core> core_;  // outlives the session it posts to
  std::shared_ptr<Session> session_;
};

using Handler = std::function<void(const Request&, Reply)>;

class Listener {
 public:
  Listener(Options options, Handler handler);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds every address and starts the I/O thread. Fails with the reason when an address
  // cannot be bound (nothing listens then). Call once.
  Status Start();
  // Closes the listening sockets and every connection, and joins the I/O thread. Idempotent.
  void Stop();

  bool running() const;
  int port() const { return port_; }
  // The addresses bound ("127.0.0.1", "::1", ...).
  const std::vector<std::string>& addresses() const { return bound_; }
  // Runs `job` on the I/O thread (dropped when the listener has stopped).
  void Post(std::function<void()> job) const;
  // The client whose fetches run on the I/O thread (the one every Request carries).
  Client client() const { return Client(core_); }
  // Open connections (for tests; read on the I/O thread).
  std::size_t Connections() const;

 private:
  Options options_;
  std::shared_ptr<Core> core_;
  int port_ = 0;
  std::vector<std::string> bound_;
};

}  // namespace tobble::listener
