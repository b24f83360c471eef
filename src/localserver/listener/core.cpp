/*
 * Runs the accepting side of the listener: an acceptor has one accept pending, whose handler
 * starts a session and arms the next accept. When connections reach their limit or descriptors run
 * out, the longest-idle session is closed to make room. Only Dispatch takes the mutex here; the
 * rest touches acceptors and sessions without a lock, so it must not run alongside the io
 * handlers.
 */
#include "localserver/listener/core.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include "localserver/listener/session.h"

namespace tobble::listener {
namespace {

constexpr auto kRetryAfterExhaustion = std::chrono::milliseconds(20);

int OpenSpare() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

Core::Core(Limits l, Handler h, std::function<void(std::string_view)> lg)
    : limits(l), handler(std::move(h)), log(std::move(lg)), spare_fd(OpenSpare()) {}

Core::~Core() {
  if (spare_fd >= 0) ::close(spare_fd);
}

void Core::Log(std::string_view line) const {
  if (log) log(line);
}

// Runs the job at once on the io thread and otherwise posts it. Because the flag is checked and
// the job posted under one lock, a thread that clears the flag under this mutex knows that no
// later job gets in.
void Core::Dispatch(std::function<void()> job) {
  if (io.get_executor().running_in_this_thread()) return job();
  {
    std::lock_guard lock(mutex);
    if (open_for_posts) {
      asio::post(io, std::move(job));
      return;
    }
  }
  // Stopped: `job` (and what it holds) is destroyed here, outside the lock.
}

void Core::Accept(Acceptor& acceptor) {
  acceptor.socket.async_accept([this, &acceptor](boost::system::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted || !acceptor.socket.is_open()) return;
    if (ec) return OnAcceptFailed(acceptor, ec);
    if (exhausted) {
      exhausted = false;
      Log("listener: accepting again on " + acceptor.name);
    }
    OnAccepted(acceptor, std::move(s));
    Accept(acceptor);
  });
}

void Core::OnAccepted(Acceptor& acceptor, tcp::socket socket) {
  // With a limit of 100, the 101st connection gets in only if an idle one can be closed.
  if (connections >= limits.maxConnections && !CloseOldestIdle()) {
    Log("listener: " + std::to_string(limits.maxConnections) +
        " connections are open and none is idle; refused a new one on " + acceptor.name);
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  // This pointer is gone when the statement ends, so the session must be kept alive by what Start
  // sets up.
  std::make_shared<Session>(*this, std::move(socket))->Start();
}

void Core::OnAcceptFailed(Acceptor& acceptor, const boost::system::error_code& ec) {
  const bool out_of_descriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                                  ec == asio::error::no_buffer_space ||
                                  ec == asio::error::no_memory;
  if (!out_of_descriptors) return Accept(acceptor);  // e.g. the client gave up first
  if (!exhausted) {
    exhausted = true;
    Log("listener: cannot accept on " + acceptor.name + " (" + ec.message() +
        "); closing idle connections and retrying");
  }
  // Free a descriptor: the longest-idle connection, else the spare, which takes one waiting
  // client off the queue (it sees its connection closed rather than hanging).
  if (!CloseOldestIdle() && spare_fd >= 0) {
    ::close(spare_fd);
    int shed = ::accept4(acceptor.socket.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (shed >= 0) ::close(shed);
    // If this fails, spare_fd is -1 and the next round skips the shedding.
    spare_fd = OpenSpare();
  }
  // A client still in the queue would make an immediate accept fail again at once; the wait keeps
  // the loop from spinning.
  acceptor.retry.expires_after(kRetryAfterExhaustion);
  acceptor.retry.async_wait([this, &acceptor](boost::system::error_code wait_ec) {
    if (!wait_ec) Accept(acceptor);
  });
}

bool Core::CloseOldestIdle() {
  Session* oldest = nullptr;
  for (Session* s : sessions)
    if (s->idle() && (!oldest || s->idleSince() < oldest->idleSince())) oldest = s;
  if (!oldest) return false;
  Log("listener: closed the longest idle connection to make room");
  // Close changes the list, so it is called only after the loop over it has ended.
  oldest->Close();
  return true;
}

void Core::CloseAll() {
  // Acceptors go first, so no new session joins while the list is being emptied.
  for (auto& acceptor : acceptors) {
    boost::system::error_code ignored;
    acceptor->socket.close(ignored);
    acceptor->retry.cancel();
  }
  // Close() removes the session from the list.
  while (!sessions.empty()) sessions.front()->Close();
}

}  // namespace tobble::listener
