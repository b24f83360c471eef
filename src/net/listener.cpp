/*
 * Runs the server's public side: it binds the listening sockets, starts and joins the one I/O
 * thread, and carries answers from other threads onto it. A reply holds its session and core until
 * it is sent, handed over or dropped, and each of these moves them out, so a session hears from it
 * once. A body still being written is shared between its writer and the waiting reader under its
 * own mutex. Starting binds every address before the thread exists; stopping queues the teardown,
 * shuts the door to further jobs and then joins.
 */
#include "net/listener.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <limits>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/internal/core.h"
#include "net/internal/session.h"

namespace tobble::listener {

// Beast matches the name without regard to case. The view points into the parsed message and lives
// no longer than it; a missing field and an empty value both come back empty.
std::string_view Request::Header(std::string_view name) const {
  if (!message_) return {};
  const auto& message = *static_cast<const http::request<http::string_body>*>(message_);
  auto it = message.find(boost::beast::string_view(name.data(), name.size()));
  if (it == message.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

// A name sent twice gives two pairs, unlike Header, which returns one value. The views borrow from
// the message.
std::vector<std::pair<std::string_view, std::string_view>> Request::Headers() const {
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  if (!message_) return headers;
  for (const auto& field : *static_cast<const http::request<http::string_body>*>(message_))
    headers.emplace_back(std::string_view(field.name_string().data(), field.name_string().size()),
                         std::string_view(field.value().data(), field.value().size()));
  return headers;
}

void GrowingBody::Advance(std::uint64_t written) {
  std::unique_lock lock(mutex_);
  // The count only grows: a repeated or lower figure is ignored and wakes nobody.
  if (written <= written_) return;
  written_ = written;
  Wake(std::move(lock));
}

// Failure is permanent. Waiters are woken although no bytes came, so they must read the flag
// through Written to tell the two cases apart.
void GrowingBody::Fail() {
  std::unique_lock lock(mutex_);
  failed_ = true;
  Wake(std::move(lock));
}

std::uint64_t GrowingBody::Written(bool* failed) const {
  std::lock_guard lock(mutex_);
  if (failed) *failed = failed_;
  return written_;
}

// Calls `wake` once when more than `had` bytes exist or the body has failed. With 100 written and
// `had` 100 it is stored until Advance(150), say; with `had` 80 it runs at once on the caller's
// thread. Test and store share one lock, so an Advance in between cannot be missed.
void GrowingBody::WhenMore(std::uint64_t had, std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (written_ <= had && !failed_) {
      wakes_.push_back(std::move(wake));
      return;
    }
  }
  wake();
}

// The wakes run outside the lock: one may ask again at once.
void GrowingBody::Wake(std::unique_lock<std::mutex> lock) {
  // Swapping empties the member, so each wake runs once and one that registers again lands in the
  // fresh list, not in the one being walked.
  std::vector<std::function<void()>> wakes;
  wakes.swap(wakes_);
  lock.unlock();
  for (auto& wake : wakes) wake();
}

Response Response::Empty(int status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::Text(int status, std::string text, std::string content_type) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  // An empty text leaves `bytes` null rather than pointing at an empty string.
  if (!text.empty()) r.bytes = std::make_shared<const std::string>(std::move(text));
  return r;
}

Response Response::Bytes(int status, std::shared_ptr<const std::string> body,
                         std::string content_type) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.bytes = std::move(body);
  return r;
}

Response Response::File(int status, UniqueFd fd, std::uint64_t size, std::string content_type) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.file = std::move(fd);
  r.fileSize = size;
  return r;
}

Reply::Reply(std::shared_ptr<Session> session, std::shared_ptr<Core> core)
    : core_(std::move(core)), session_(std::move(session)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The reply held until now is reported as unanswered before it is overwritten, or its session
    // would wait for good.
    Drop();
    core_ = std::move(other.core_);
    session_ = std::move(other.session_);
  }
  return *this;
}

Reply::~Reply() {
  Drop();
}

// The moved-from session is null, which makes a later Drop, such as the destructor's after Send,
// do nothing.
void Reply::Drop() {
  if (!session_) return;
  auto core = std::move(core_);
  core->Dispatch([session = std::move(session_)] { session->Dropped(); });
}

void Reply::Send(Response response) && {
  if (!session_) return;
  auto core = std::move(core_);
  auto session = std::move(session_);
  // From the I/O thread (the handler answering at once) it goes straight out, with nothing
  // wrapped for another thread.
  if (core->io.get_executor().running_in_this_thread()) return session->Answer(std::move(response));
  // std::function needs a copyable callable; the shared pointer lets the response travel in one
  // without being copied itself.
  auto answer = std::make_shared<Response>(std::move(response));
  core->Dispatch([session = std::move(session), answer] { session->Answer(std::move(*answer)); });
}

// `take` runs on the I/O thread, at once if called there. After a stop it is destroyed without
// running.
void Reply::TakeConnection(std::function<void(UniqueFd)> take) && {
  if (!session_) return;
  auto core = std::move(core_);
  core->Dispatch(
      [session = std::move(session_), take = std::move(take)] { session->Detach(take); });
}

namespace {

// The listener's limits with the connection cap lowered to what the descriptor limit allows.
Limits Fitted(Limits limits) {
  limits.maxConnections = ConnectionsWithin(DescriptorLimit(), limits.maxConnections);
  return limits;
}

}  // namespace

// The largest size_t stands for "no limit", also when the limit cannot be read; ConnectionsWithin
// then grants all that was wanted.
std::size_t DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

// A connection holds up to two descriptors: its socket and the file it is sending. A quarter of
// the limit and 64 more stay for the rest of the process: GLib's wake-ups and cancellables, the
// web view's sockets and shared memory, SQLite's databases and journals, the audio device, the
// log. Never fewer than 8 connections, so that a very low limit still serves a page.
std::size_t ConnectionsWithin(std::size_t descriptor_limit, std::size_t wanted) {
  constexpr std::size_t kMinimum = 8;
  if (descriptor_limit == std::numeric_limits<std::size_t>::max()) return wanted;
  // With 1024 descriptors the reserve is 64 + 256 = 320, leaving (1024 - 320) / 2 = 352
  // connections. With 80 the reserve of 84 exceeds the limit, so the fit is 0 and the minimum of 8
  // applies, unless fewer were wanted.
  const std::size_t reserve = 64 + descriptor_limit / 4;
  const std::size_t fit =
      descriptor_limit > reserve ? (descriptor_limit - reserve) / 2 : std::size_t{0};
  return std::min(wanted, std::max(fit, kMinimum));
}

Listener::Listener(Options options, Handler handler)
    : options_(std::move(options)),
      core_(std::make_shared<Core>(Fitted(options_.limits), std::move(handler), options_.log)) {}

Listener::~Listener() {
  Stop();
}

namespace {

bool Missing(const boost::system::error_code& ec) {
  return ec == boost::asio::error::address_family_not_supported || ec.value() == EADDRNOTAVAIL ||
         ec.value() == EAFNOSUPPORT;
}

}  // namespace

Status Listener::Start() {
  // With port 0 the port picked for the first address may be taken on the next; pick again.
  for (int attempt = 0; attempt < (options_.port == 0 ? 8 : 1); ++attempt) {
    core_->acceptors.clear();
    bound_.clear();
    int port = options_.port;
    std::string failure;
    bool retry = false;
    for (const auto& text : options_.addresses) {
      boost::system::error_code ec;
      auto address = boost::asio::ip::make_address(text, ec);
      if (ec) {
        failure = "bad listen address " + text;
        break;
      }
      tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
      auto acceptor = std::make_unique<Acceptor>(core_->io, endpoint.protocol());
      auto& s = acceptor->socket;
      ec = OpenCloseOnExec(s, endpoint.protocol());
      if (!ec) s.set_option(tcp::acceptor::reuse_address(true), ec);
      // Without this an IPv6 wildcard socket could also claim the IPv4 port and collide with an
      // IPv4 address in the same list.
      if (!ec && address.is_v6()) s.set_option(boost::asio::ip::v6_only(true), ec);
      if (!ec) s.bind(endpoint, ec);
      if (!ec) s.listen(options_.backlog, ec);
      if (ec) {
        // An absent IPv6 address is skipped only if another is bound or still to be tried; as the
        // last hope it is an error.
        if (address.is_v6() && Missing(ec) &&
            (!bound_.empty() || &text != &options_.addresses.back())) {
          core_->Log("listener: no " + text + " on this machine; not listening there");
          continue;
        }
        // Another attempt helps only when the system chose the port for an earlier address and a
        // later one found it taken.
        retry = options_.port == 0 && !bound_.empty() && ec == boost::asio::error::address_in_use;
        failure = "cannot bind " + endpoint.address().to_string() + " port " +
                  std::to_string(port) + ": " + ec.message();
        break;
      }
      // With port 0 the first bind learns the real port, say 50000, and the remaining addresses
      // must bind that same one.
      port = s.local_endpoint().port();
      acceptor->name = (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(port);
      bound_.push_back(text);
      core_->acceptors.push_back(std::move(acceptor));
    }
    if (failure.empty() && !bound_.empty()) {
      port_ = port;
      break;
    }
    if (failure.empty()) failure = "no address to listen on";
    core_->acceptors.clear();
    bound_.clear();
    if (!retry) return Status::Error(failure);
  }
  // Reached with nothing bound only when every attempt ended in a port clash.
  if (bound_.empty()) return Status::Error("no free port on every address");
  // Keeps run() from returning whenever nothing is pending.
  core_->work.emplace(core_->io.get_executor());
  if (core_->limits.maxConnections < options_.limits.maxConnections)
    core_->Log("listener: " + std::to_string(DescriptorLimit()) + " descriptors allowed: at most " +
               std::to_string(core_->limits.maxConnections) + " connections");
  for (auto& acceptor : core_->acceptors)
    boost::asio::post(core_->io, [core = core_.get(), a = acceptor.get()] {
      TOBBLE_ASSERT_ROLE(core->io_thread);
      core->Accept(*a);
    });
  core_->thread = std::thread([core = core_.get()] {
    // sendfile(2) into a connection the client reset raises SIGPIPE, which would end the whole
    // program; blocked here, the call fails with EPIPE and only that connection ends.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    ScopedThreadRole role(core->io_thread);
    core->io.run();
  });
  return Status::Ok();
}

// Does nothing if never started or already stopped, so the destructor may repeat it. Must not be
// called on the I/O thread, which cannot join itself.
void Listener::Stop() {
  if (!core_->thread.joinable()) return;
  boost::asio::post(core_->io, [core = core_.get()] {
    TOBBLE_ASSERT_ROLE(core->io_thread);
    core->CloseAll();
  });
  {
    MutexLock lock(core_->mutex);
    // Jobs queued before this still run, since run() returns only once its work is done; later
    // ones are dropped.
    core_->open_for_posts = false;
  }
  core_->work.reset();
  core_->thread.join();
  // Only after the join, because handlers on the I/O thread hold plain references to the
  // acceptors.
  core_->acceptors.clear();
}

bool Listener::running() const {
  return core_->thread.joinable();
}

// Goes through Dispatch, so on the I/O thread the job runs before this returns.
void Listener::Post(std::function<void()> job) const {
  core_->Dispatch(std::move(job));
}

std::size_t Listener::Connections() const {
  return core_->connections;
}

}  // namespace tobble::listener
