#pragma once

// The listener's shared state: the I/O context and what lives on its thread. Internal.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/threading/mutex.h"
#include "base/threading/thread_annotations.h"
#include "base/threading/thread_role.h"
#include "net/internal/client_pool.h"
#include "net/listener.h"

namespace tobble::listener {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Acceptor {
  Acceptor(asio::io_context& io, tcp protocol) : socket(io), retry(io), protocol(protocol) {}
  tcp::acceptor socket;
  asio::steady_timer retry;
  tcp protocol;
  std::string name;  // "127.0.0.1:50000"
};

// Opens `acceptor` close-on-exec from the first instant, so that no program the process starts
// (the web view's helpers) inherits the listening socket.
boost::system::error_code OpenCloseOnExec(tcp::acceptor& acceptor, tcp protocol);

struct Core : std::enable_shared_from_this<Core> {
  Core(Limits limits, Handler handler, std::function<void(std::string_view)> log);
  ~Core();

  // Runs `job` on the I/O thread: at once when called there, else queued. After the listener
  // has stopped the job is dropped (destroyed on the caller's thread).
  void Dispatch(std::function<void()> job);
  // Queues `job` for the I/O thread, even when called there; false (and `job` dropped) after the
  // listener has stopped.
  bool Post(std::function<void()> job);
  void Log(std::string_view line) const;

  // I/O thread only from here.
  // Takes the connections waiting on `acceptor` (a few per turn of the loop), then waits for more.
  void Accept(Acceptor& acceptor) TOBBLE_REQUIRES(io_thread);
  void WaitForClients(Acceptor& acceptor) TOBBLE_REQUIRES(io_thread);
  void OnAccepted(Acceptor& acceptor, int fd) TOBBLE_REQUIRES(io_thread);
  void OnAcceptFailed(Acceptor& acceptor, const boost::system::error_code& ec)
      TOBBLE_REQUIRES(io_thread);
  // Closes the connection that has waited longest for its request: idle, or with its head still
  // arriving. False when every connection is busy with a request.
  bool MakeRoom() TOBBLE_REQUIRES(io_thread);
  void CloseAll() TOBBLE_REQUIRES(io_thread);

  // Held by the thread that runs `io`, for as long as it runs it; a job posted to `io` asserts
  // it (TOBBLE_ASSERT_ROLE).
  ThreadRole io_thread{"listener I/O thread"};

  asio::io_context io{1};
  // The fetches from other servers, on this thread too.
  ClientPool clients{io, io_thread};
  const Limits limits;
  const Handler handler;
  const std::function<void(std::string_view)> log;

  // Made before the thread starts and dropped after it is joined; the thread uses them between.
  std::vector<std::unique_ptr<Acceptor>> acceptors;
  std::list<Session*> sessions TOBBLE_GUARDED_BY(io_thread);  // in order of arrival
  std::atomic<std::size_t> connections{0};
  // Kept open so that one can be freed when descriptors run out.
  int spare_fd TOBBLE_GUARDED_BY(io_thread) = -1;
  // Descriptors ran out and accepting has not yet succeeded again.
  bool exhausted TOBBLE_GUARDED_BY(io_thread) = false;

  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;

  Mutex mutex;
  bool open_for_posts TOBBLE_GUARDED_BY(mutex) = true;
};

}  // namespace tobble::listener
