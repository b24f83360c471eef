/*
 * Runs HTTP GETs on the listener's I/O thread over connections pooled by host and port.
 * Client::Get posts a transfer to ClientPool::Start, which gives it an idle connection, a new one
 * or a place in the queue; the request is then written, the head read, and the body passed on
 * piece by piece. End closes a transfer once, whatever the outcome, and its connection or slot
 * goes to the next one waiting. End can run while an operation is pending, so the transfer's
 * handlers test `ended` before they touch its connection or parser.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "base/guarded_call.h"
#include "net/internal/client_pool.h"
#include "net/internal/core.h"

namespace tobble::listener {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr std::size_t kPiece = 128 * 1024;
constexpr std::size_t kHeadLimit = 64 * 1024;
constexpr auto kResolvedFor = std::chrono::seconds(60);

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: tolower is undefined for negative values, which a plain char above
           // 0x7f can be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// No byte that would end a line or the request line early.
bool Clean(std::string_view text, bool spaces) {
  // Tab lies below 0x20 and is refused too, even where spaces are allowed.
  return std::none_of(text.begin(), text.end(), [&](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || (!spaces && c == ' ');
  });
}

// Splits "http://host[:port]/target" into `t`'s parts; false when it is not such a URL.
bool ParseUrl(std::string_view url, FetchTransfer& t) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !EqualNoCase(url.substr(0, kScheme.size()), kScheme))
    return false;
  url.remove_prefix(kScheme.size());
  url = url.substr(0, url.find('#'));
  const std::size_t slash = url.find_first_of("/?");
  std::string_view authority = url.substr(0, slash);
  std::string_view target = slash == std::string_view::npos ? "/" : url.substr(slash);
  if (authority.empty() || authority.find('@') != std::string_view::npos || !Clean(url, false))
    return false;
  std::string_view host = authority;
  std::string_view port = "80";
  // An IPv6 literal has colons of its own, so its port is looked for only after the bracket.
  // "[::1]:81" gives host "::1" and port "81", while the Host header keeps the brackets.
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // The length and digit tests come before stoi, which would throw on other text; five digits
  // always fit an int.
  if (host.empty() || port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(std::string(port)) > 65535)
    return false;
  t.host = authority;
  t.port = port;
  t.target = target.front() == '?' ? "/" + std::string(target) : std::string(target);
  t.key = std::string(host) + ":" + t.port;
  t.resolveHost = host;
  return true;
}

std::string RequestText(const FetchTransfer& t) {
  std::string text = "GET " + t.target + " HTTP/1.1\r\nHost: " + t.host + "\r\n";
  // A header that fails the test is left out without a word, and the request goes on without it.
  for (const auto& [name, value] : t.fetch.headers) {
    // A value taken from another server's answer must not add lines of its own.
    if (name.empty() || !Clean(name, false) || !Clean(value, true)) continue;
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

// Gives the shortest form for the message: 1500 ms becomes "1.5" and 30000 ms "30".
std::string SecondsText(std::chrono::milliseconds timeout) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(timeout.count()) / 1000);
  return text;
}

}  // namespace

// The view points into this head. OnHead passes its callback a local one, so a value needed after
// the callback must be copied.
std::string_view FetchHead::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (EqualNoCase(n, name)) return v;
  return {};
}

std::shared_ptr<FetchTransfer> Client::Get(Fetch fetch) const {
  auto core = core_.lock();
  if (!core) return nullptr;
  auto transfer = std::make_shared<FetchTransfer>(std::move(fetch));
  transfer->core = core_;
  const bool queued = core->Post([core = core.get(), transfer] {
    TOBBLE_ASSERT_ROLE(core->io_thread);
    core->clients.Start(transfer);
  });
  return queued ? transfer : nullptr;
}

void Client::Cancel(const std::shared_ptr<FetchTransfer>& transfer) {
  if (!transfer) return;
  // The flag is set before the dispatch, so the I/O thread can hold back callbacks before Abort
  // gets its turn. Abort then frees the connection or the place in the queue.
  transfer->cancelled = true;
  if (auto core = transfer->core.lock())
    core->Dispatch([core = core.get(), transfer] {
      TOBBLE_ASSERT_ROLE(core->io_thread);
      core->clients.Abort(transfer);
    });
}

bool Client::Handles(std::string_view url) {
  return url.size() > 7 && EqualNoCase(url.substr(0, 7), "http://");
}

void ClientPool::Start(const std::shared_ptr<FetchTransfer>& t) {
  TOBBLE_ASSERT_ROLE(io_thread_);
  // Entered before the first check, so that every way out goes through End with the transfer
  // registered. The entry also keeps the transfer alive if the caller drops its handle, and lets
  // CloseAll find it.
  live_.emplace(t.get(), t);
  if (t->cancelled) return End(t, "cancelled", false);
  if (closed_) return End(t, "the local server stopped", true);
  if (!ParseUrl(t->fetch.url, *t)) return End(t, "invalid URL: " + t->fetch.url, true);
  t->request = RequestText(*t);
  // Armed before Acquire, so time spent waiting for a connection counts towards the timeout.
  t->deadline.emplace(io_);
  t->deadline->expires_after(t->fetch.timeout);
  t->deadline->async_wait([this, t](error_code ec) {
    TOBBLE_ASSERT_ROLE(io_thread_);
    // End cancels the timer, but an expiry may already be queued by then; `ended` catches that
    // case.
    if (ec || t->ended) return;
    t->timedOut = true;
    End(t, "no complete answer within " + SecondsText(t->fetch.timeout) + " s", true);
  });
  Acquire(t);
}

// `open` counts idle, busy and connecting connections alike. Taking an idle one therefore leaves
// it unchanged, and with 16 open and none idle the transfer joins the back of the queue.
void ClientPool::Acquire(const std::shared_ptr<FetchTransfer>& t) {
  Host& host = hosts_[t->key];
  if (!host.idle.empty()) {
    t->connection = std::move(host.idle.back());
    host.idle.pop_back();
    t->connection->socket.cancel();  // its idle watch
    t->reused = true;
    return Send(t);
  }
  if (host.open >= Client::kConnectionsPerHost) {
    host.waiting.push_back(t);
    return;
  }
  ++host.open;
  Connect(t);
}

// The caller must already hold a slot in `open` for this transfer; nothing is counted here.
// Discard gives the slot back.
void ClientPool::Connect(const std::shared_ptr<FetchTransfer>& t) {
  t->reused = false;
  t->connection = std::make_shared<ClientConnection>(io_);
  t->connection->host = t->key;
  const auto port = static_cast<unsigned short>(std::stoi(t->port));
  error_code ec;
  if (auto address = asio::ip::make_address(t->resolveHost, ec); !ec)
    return ConnectTo(t, std::make_shared<const Endpoints>(1, tcp::endpoint(address, port)), 0, {});
  // A name is looked up once a minute, not for every connection (asio asks getaddrinfo on a
  // thread of its own).
  Host& host = hosts_[t->key];
  const auto now = std::chrono::steady_clock::now();
  if (host.endpoints && now - host.resolvedAt < kResolvedFor)
    return ConnectTo(t, host.endpoints, 0, {});
  t->resolver.emplace(io_);
  t->resolver->async_resolve(t->resolveHost, t->port,
                             [this, t](error_code resolve_ec, tcp::resolver::results_type found) {
                               TOBBLE_ASSERT_ROLE(io_thread_);
                               if (t->ended) return;
                               if (resolve_ec) return Failed(t, resolve_ec);
                               auto endpoints = std::make_shared<Endpoints>();
                               for (const auto& entry : found)
                                 endpoints->push_back(entry.endpoint());
                               Host& resolved = hosts_[t->key];
                               // The list is replaced, never changed in place, so transfers still
                               // stepping through an older one keep it whole.
                               resolved.endpoints = endpoints;
                               resolved.resolvedAt = std::chrono::steady_clock::now();
                               ConnectTo(t, std::move(endpoints), 0, {});
                             });
}

// Tries the addresses in turn. The socket is made close-on-exec from its first instant: no
// program the process starts inherits a connection.
void ClientPool::ConnectTo(const std::shared_ptr<FetchTransfer>& t,
                           std::shared_ptr<const Endpoints> endpoints, std::size_t next,
                           error_code last) {
  // The error reported is that of the last address tried: with two addresses, `next` reaches 2
  // carrying the second one's error. An empty list carries none and becomes host_not_found.
  if (next >= endpoints->size())
    return Failed(t, last ? last : error_code(asio::error::host_not_found));
  auto c = t->connection;
  error_code ec;
  // The failed attempt's socket must be closed first, because assign refuses a socket that is
  // already open.
  if (c->socket.is_open()) c->socket.close(ec);
  const tcp::endpoint& endpoint = (*endpoints)[next];
  const int fd =
      ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed(t, error_code(errno, asio::error::get_system_category()));
  c->socket.assign(endpoint.protocol(), fd, ec);
  // The socket owns the descriptor only once assign succeeds; until then it would leak unless
  // closed by hand.
  if (ec) {
    ::close(fd);
    return Failed(t, ec);
  }
  c->socket.async_connect(endpoint, [this, t, c, endpoints = std::move(endpoints),
                                     next](error_code connect_ec) mutable {
    TOBBLE_ASSERT_ROLE(io_thread_);
    if (t->ended) return;
    if (connect_ec) return ConnectTo(t, std::move(endpoints), next + 1, connect_ec);
    error_code ignored;
    c->socket.set_option(tcp::no_delay(true), ignored);
    Send(t);
  });
}

void ClientPool::Send(const std::shared_ptr<FetchTransfer>& t) {
  auto c = t->connection;
  // The write does not copy the request text. The handler's hold on `t` keeps that text alive
  // until the write is over.
  asio::async_write(c->socket, asio::buffer(t->request), [this, t, c](error_code ec, std::size_t) {
    TOBBLE_ASSERT_ROLE(io_thread_);
    if (t->ended) return;
    // When Retry returns true a new attempt is already under way, and the transfer must not be
    // failed as well.
    if (ec) return Retry(t, ec) ? void() : Failed(t, ec);
    ReadHead(t);
  });
}

void ClientPool::ReadHead(const std::shared_ptr<FetchTransfer>& t) {
  // A parser serves one message only, so each attempt gets a fresh one. The connection's buffer is
  // empty here: it is either new or was kept by End on that condition.
  t->parser.emplace();
  t->parser->header_limit(kHeadLimit);
  // The caller counts what it takes. (Not boost::none: Beast 1.74 then refuses every body with a
  // length.)
  t->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  auto c = t->connection;
  http::async_read_header(c->socket, c->buffer, *t->parser,
                          [this, t, c](error_code ec, std::size_t) {
                            TOBBLE_ASSERT_ROLE(io_thread_);
                            if (t->ended) return;
                            if (ec) return Retry(t, ec) ? void() : Failed(t, ec);
                            OnHead(t);
                          });
}

void ClientPool::OnHead(const std::shared_ptr<FetchTransfer>& t) {
  t->answered = true;
  auto& message = t->parser->get();
  FetchHead head;
  head.status = static_cast<int>(message.result_int());
  for (const auto& field : message)
    head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  if (auto length = t->parser->content_length()) head.length = static_cast<std::int64_t>(*length);
  if (t->cancelled) return End(t, "cancelled", false);
  t->keepAlive = message.keep_alive();
  t->complete = t->parser->is_done();
  bool go_on = false;
  // A missing onHead counts as a refusal. Stopping here does not call onEnd, since the callback
  // itself made the decision.
  if (!GuardedCall("HTTP head callback",
                   [&] { go_on = t->fetch.onHead && t->fetch.onHead(head); }) ||
      !go_on || t->ended)
    return End(t, "stopped", false);
  if (t->complete) return End(t, "", true);
  // A body of known length skips the parser and is read straight from the socket. Chunked bodies,
  // and those that run until the server closes, need the parser to find their end.
  if (!t->parser->chunked() && head.length > 0) {
    t->left = static_cast<std::uint64_t>(head.length);
    return ReadKnownLength(t);
  }
  ReadBody(t);
}

// After false the transfer has ended: its connection is handed off and its parser destroyed, so
// the caller must return at once.
bool ClientPool::Deliver(const std::shared_ptr<FetchTransfer>& t,
                         std::span<const std::uint8_t> piece) {
  if (t->cancelled) return End(t, "cancelled", false), false;
  bool go_on = false;
  if (!GuardedCall("HTTP body callback",
                   [&] { go_on = t->fetch.onPiece && t->fetch.onPiece(piece); }) ||
      !go_on || t->ended)
    return End(t, "stopped", false), false;
  return true;
}

void ClientPool::ReadBody(const std::shared_ptr<FetchTransfer>& t) {
  auto c = t->connection;
  c->piece.resize(kPiece);
  auto& body = t->parser->get().body();
  // The parser moves this pointer on and lowers the size as it fills the piece, so both are set
  // anew for every read.
  body.data = c->piece.data();
  body.size = c->piece.size();
  http::async_read_some(c->socket, c->buffer, *t->parser, [this, t, c](error_code ec, std::size_t) {
    TOBBLE_ASSERT_ROLE(io_thread_);
    if (t->ended) return;
    // need_buffer only says that the piece is full, which is no failure.
    if (ec == http::error::need_buffer) ec = {};
    // `size` now holds the room left over: 131072 less 131000 means 72 bytes arrived. They are
    // delivered before an error is looked at, so data that came with it is not lost.
    const std::size_t got = c->piece.size() - t->parser->get().body().size;
    if (got > 0 && !Deliver(t, std::span<const std::uint8_t>(c->piece.data(), got))) return;
    if (ec) return Failed(t, ec);
    if (t->parser->is_done()) {
      t->complete = true;
      return End(t, "", true);
    }
    ReadBody(t);
  });
}

void ClientPool::ReadKnownLength(const std::shared_ptr<FetchTransfer>& t) {
  auto c = t->connection;
  // What came with the head goes first.
  if (const std::size_t had = std::min<std::uint64_t>(c->buffer.size(), t->left); had > 0) {
    const auto* data = static_cast<const std::uint8_t*>(c->buffer.data().data());
    if (!Deliver(t, std::span(data, had))) return;
    c->buffer.consume(had);
    t->left -= had;
  }
  if (t->left == 0) {
    t->complete = true;
    return End(t, "", true);
  }
  c->piece.resize(kPiece);
  const std::size_t want = std::min<std::uint64_t>(c->piece.size(), t->left);
  c->socket.async_read_some(asio::buffer(c->piece.data(), want),
                            [this, t, c](error_code ec, std::size_t n) {
                              TOBBLE_ASSERT_ROLE(io_thread_);
                              if (t->ended) return;
                              if (n > 0) {
                                if (!Deliver(t, std::span<const std::uint8_t>(c->piece.data(), n)))
                                  return;
                                t->left -= n;
                              }
                              // Tested before `ec`, so a close that comes with the last byte still
                              // counts as a whole body.
                              if (t->left == 0) {
                                t->complete = true;
                                return End(t, "", true);
                              }
                              if (ec == asio::error::eof)
                                return Failed(t, http::error::partial_message);
                              if (ec) return Failed(t, ec);
                              ReadKnownLength(t);
                            });
}

// A server may close a kept connection just as the next request goes out, so a reused one that
// fails before any answer is replaced. Connect clears `reused`, which means a failure on the new
// connection is reported instead of tried again.
bool ClientPool::Retry(const std::shared_ptr<FetchTransfer>& t, const error_code& ec) {
  const bool closed_meanwhile = ec == http::error::end_of_stream || ec == asio::error::eof ||
                                ec == asio::error::connection_reset ||
                                ec == asio::error::broken_pipe;
  if (!t->reused || t->answered || !closed_meanwhile || closed_) return false;
  // The slot stays the transfer's: the old connection goes, a new one takes its place.
  error_code ignored;
  t->connection->socket.close(ignored);
  t->connection.reset();
  Connect(t);
  return true;
}

void ClientPool::Failed(const std::shared_ptr<FetchTransfer>& t, const error_code& ec) {
  if (ec == http::error::partial_message || ec == http::error::end_of_stream)
    return End(t, "the content server closed the connection before the answer ended", true);
  End(t, ec.message(), true);
}

// The one way out for a transfer; later calls do nothing. `ended` is set first because the steps
// below can start other transfers. The callbacks are cleared to let go of what they captured, and
// onEnd runs last, when the pool has finished with this transfer. It is skipped when `tell` is
// false or the transfer was cancelled.
void ClientPool::End(const std::shared_ptr<FetchTransfer>& t, const std::string& error, bool tell) {
  if (t->ended) return;
  t->ended = true;
  if (t->deadline) t->deadline->cancel();
  if (t->resolver) t->resolver->cancel();
  // An answer read to its end leaves its connection ready for the next request, when the server
  // keeps it.
  const bool reusable =
      t->complete && t->keepAlive && !closed_ && t->connection && t->connection->buffer.size() == 0;
  if (t->connection) {
    auto connection = std::move(t->connection);
    if (reusable)
      Keep(std::move(connection));
    else
      Discard(connection);
  } else if (auto host = hosts_.find(t->key); host != hosts_.end()) {
    // Without a connection the transfer holds no slot, so at most its place in the queue has to
    // go. One that is still resolving already has a connection object and takes the branch above.
    auto& waiting = host->second.waiting;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), t), waiting.end());
  }
  t->parser.reset();
  auto onEnd = std::move(t->fetch.onEnd);
  t->fetch = {};
  auto node = live_.extract(t.get());  // the pool's hold on it goes after the call
  if (!tell || t->cancelled || !onEnd) return;
  GuardedCall("HTTP end callback", [&] { onEnd(error); });
}

// Hands the connection to the transfer that has waited longest, or parks it when there is none.
// Its slot stays taken either way, so `open` does not change.
void ClientPool::Keep(std::shared_ptr<ClientConnection> connection) {
  Host& host = hosts_[connection->host];
  while (!host.waiting.empty()) {
    auto next = std::move(host.waiting.front());
    host.waiting.pop_front();
    if (next->ended) continue;
    next->connection = std::move(connection);
    next->reused = true;
    return Send(next);
  }
  WatchIdle(connection);
  host.idle.push_back(std::move(connection));
}

// An idle connection that becomes readable was closed by the server (or sent what nobody asked
// for): it goes.
void ClientPool::WatchIdle(const std::shared_ptr<ClientConnection>& connection) {
  connection->socket.async_wait(tcp::socket::wait_read, [this, c = connection](error_code ec) {
    TOBBLE_ASSERT_ROLE(io_thread_);
    if (ec == asio::error::operation_aborted) return;
    auto host = hosts_.find(c->host);
    if (host == hosts_.end()) return;
    auto& idle = host->second.idle;
    auto it = std::find(idle.begin(), idle.end(), c);
    // Acquire may have taken the connection after this handler was queued, too late for its
    // cancel. It is then in use again and must not be closed.
    if (it == idle.end()) return;
    idle.erase(it);
    Discard(c);
  });
}

// Handlers still queued for the socket see it closed; the connection goes with the last of them.
void ClientPool::Discard(const std::shared_ptr<ClientConnection>& connection) {
  error_code ignored;
  connection->socket.close(ignored);
  const std::string key = connection->host;
  auto host = hosts_.find(key);
  if (host == hosts_.end()) return;
  --host->second.open;
  Vacated(key);
}

// Gives free slots to waiting transfers, oldest first. Connect can fail at once, say when no
// socket can be made, and End and Discard then lead back in here; the loop therefore reads the
// queue and the count anew on each round.
void ClientPool::Vacated(const std::string& key) {
  if (closed_) return;
  Host& host = hosts_[key];
  while (!host.waiting.empty() && host.open < Client::kConnectionsPerHost) {
    auto next = std::move(host.waiting.front());
    host.waiting.pop_front();
    if (next->ended) continue;
    ++host.open;
    Connect(next);
  }
}

void ClientPool::Abort(const std::shared_ptr<FetchTransfer>& t) {
  TOBBLE_ASSERT_ROLE(io_thread_);
  // The transfer may have ended before the cancel arrived, and is then no longer listed.
  if (live_.contains(t.get())) End(t, "cancelled", false);
}

void ClientPool::CloseAll() {
  TOBBLE_ASSERT_ROLE(io_thread_);
  // Set before anything ends: End then keeps no connection, Vacated starts no waiting transfer,
  // and a Start still to come ends at once.
  closed_ = true;
  while (!live_.empty()) {
    // End takes the entry out of the map, so the loop begins again at the front instead of holding
    // an iterator, and the copied pointer keeps the transfer alive meanwhile.
    auto t = live_.begin()->second;
    End(t, "the local server stopped", true);
  }
  for (auto& [key, host] : hosts_) {
    for (auto& c : host.idle) {
      error_code ignored;
      c->socket.close(ignored);
    }
  }
  hosts_.clear();
}

}  // namespace tobble::listener
