#pragma once

// The listener's shared state: the I/O context and what lives on its thread. Internal.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  void Log(std::string_view line) const;

  // I/O thread only from here.
  // Takes the connections waiting on `acceptor` (a few per turn of the loop), then waits for more.
  void Accept(Acceptor& acceptor);
  void WaitForClients(Acceptor& acceptor);
  void OnAccepted(Acceptor& acceptor, int fd);
  void OnAcceptFailed(Acceptor& acceptor, const boost::system::error_code& ec);
  // Closes the connection that has waited longest for its request: idle, or with its head still
  // arriving. False when every connection is busy with a request.
  bool MakeRoom();
  void CloseAll();

  asio::io_context io{1};
  const Limits limits;
  const Handler handler;
  const std::function<void(std::string_view)> log;

  std::vector<std::unique_ptr<Acceptor>> acceptors;
  std::list<Session*> sessions;  // in order of arrival
  std::atomic<std::size_t> connections{0};
  int spare_fd = -1;       // kept open so that one can be freed when descriptors run out
  bool exhausted = false;  // descriptors ran out and accepting has not yet succeeded again

  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;

  std::mutex mutex;
  bool open_for_posts = true;  // guarded by mutex
};

}  // namespace tobble::listener
