#include "net/internal/core.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/post.hpp>

#include "net/internal/session.h"

namespace tobble::listener {
namespace {

constexpr auto kRetryAfterExhaustion = std::chrono::milliseconds(20);
constexpr int kAcceptsPerTurn = 16;

int OpenSpare() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

boost::system::error_code OpenCloseOnExec(tcp::acceptor& acceptor, tcp protocol) {
  int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return {errno, asio::error::get_system_category()};
  boost::system::error_code ec;
  acceptor.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

Core::Core(Limits l, Handler h, std::function<void(std::string_view)> lg)
    : limits(l), handler(std::move(h)), log(std::move(lg)), spare_fd(OpenSpare()) {}

Core::~Core() {
  if (spare_fd >= 0) ::close(spare_fd);
}

void Core::Log(std::string_view line) const {
  if (log) log(line);
}

void Core::Dispatch(std::function<void()> job) {
  if (io.get_executor().running_in_this_thread()) return job();
  {
    MutexLock lock(mutex);
    if (open_for_posts) {
      asio::post(io, std::move(job));
      return;
    }
  }
  // Stopped: `job` (and what it holds) is destroyed here, outside the lock.
}

bool Core::Post(std::function<void()> job) {
  {
    MutexLock lock(mutex);
    if (open_for_posts) {
      asio::post(io, std::move(job));
      return true;
    }
  }
  return false;
}

void Core::Accept(Acceptor& acceptor) {
  // accept4 rather than asio's accept: the new socket is close-on-exec from the first instant,
  // not after a gap in which another thread may start a program that inherits it.
  for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
    int fd =
        ::accept4(acceptor.socket.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return WaitForClients(acceptor);
      return OnAcceptFailed(acceptor,
                            boost::system::error_code(errno, asio::error::get_system_category()));
    }
    if (exhausted) {
      exhausted = false;
      Log("listener: accepting again on " + acceptor.name);
    }
    OnAccepted(acceptor, fd);
  }
  // More may be waiting: the open connections get their turn first.
  asio::post(io, [this, &acceptor] {
    TOBBLE_ASSERT_ROLE(io_thread);
    if (acceptor.socket.is_open()) Accept(acceptor);
  });
}

// Waited for only once accept4 has said "none waiting", within the same turn of the loop: the
// descriptor is watched edge-triggered, and a client that came in between still wakes the wait.
void Core::WaitForClients(Acceptor& acceptor) {
  acceptor.socket.async_wait(tcp::acceptor::wait_read,
                             [this, &acceptor](boost::system::error_code ec) {
                               TOBBLE_ASSERT_ROLE(io_thread);
                               if (ec == asio::error::operation_aborted) return;
                               if (acceptor.socket.is_open()) Accept(acceptor);
                             });
}

void Core::OnAccepted(Acceptor& acceptor, int fd) {
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.assign(acceptor.protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  if (connections >= limits.maxConnections && !MakeRoom()) {
    Log("listener: " + std::to_string(limits.maxConnections) +
        " connections are open and none is idle or sending its head; refused a new one on " +
        acceptor.name);
    socket.close(ec);
    return;
  }
  std::make_shared<Session>(*this, std::move(socket))->Start();
}

void Core::OnAcceptFailed(Acceptor& acceptor, const boost::system::error_code& ec) {
  const bool out_of_descriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                                  ec == asio::error::no_buffer_space ||
                                  ec == asio::error::no_memory;
  if (!out_of_descriptors) {
    // E.g. the client gave up first; taken up again on the next turn, so that an error that
    // persists cannot recurse.
    asio::post(io, [this, &acceptor] {
      TOBBLE_ASSERT_ROLE(io_thread);
      if (acceptor.socket.is_open()) Accept(acceptor);
    });
    return;
  }
  if (!exhausted) {
    exhausted = true;
    Log("listener: cannot accept on " + acceptor.name + " (" + ec.message() +
        "); closing waiting connections and retrying");
  }
  // Free a descriptor: a connection that holds one without a request (MakeRoom), else the spare,
  // which takes one waiting client off the queue (it sees its connection closed rather than
  // hanging).
  if (!MakeRoom() && spare_fd >= 0) {
    ::close(spare_fd);
    int shed = ::accept4(acceptor.socket.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (shed >= 0) ::close(shed);
    spare_fd = OpenSpare();
  }
  acceptor.retry.expires_after(kRetryAfterExhaustion);
  acceptor.retry.async_wait([this, &acceptor](boost::system::error_code wait_ec) {
    TOBBLE_ASSERT_ROLE(io_thread);
    if (!wait_ec && acceptor.socket.is_open()) Accept(acceptor);
  });
}

// An idle connection and one whose head is still arriving both hold a descriptor without a
// request to answer; the one that has held it longest goes. Clients that send their heads a byte
// at a time would otherwise keep every real request out, and a real client, whose request comes
// with its connection, is always the newest.
bool Core::MakeRoom() {
  Session* oldest = nullptr;
  auto since = [](const Session* s) { return s->idle() ? s->IdleSince() : s->HeadSince(); };
  for (Session* s : sessions)
    if ((s->idle() || s->ReadingHead()) && (!oldest || since(s) < since(oldest))) oldest = s;
  if (!oldest) return false;
  Log(oldest->idle() ? "listener: closed the longest idle connection to make room"
                     : "listener: closed the connection whose request head has been arriving "
                       "longest to make room");
  oldest->Close();
  return true;
}

void Core::CloseAll() {
  // The fetches end first: what waits for them is answered (or cut) before the connections go.
  clients.CloseAll();
  for (auto& acceptor : acceptors) {
    boost::system::error_code ignored;
    acceptor->socket.close(ignored);
    acceptor->retry.cancel();
  }
  // Close() removes the session from the list.
  while (!sessions.empty()) sessions.front()->Close();
}

}  // namespace tobble::listener
