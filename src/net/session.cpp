#include "net/internal/session.h"

#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace tobble::listener {
namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr auto kLinger = std::chrono::milliseconds(2000);

bool BodyLimitedMethod(http::verb method) {
  return method == http::verb::get || method == http::verb::head;
}

}  // namespace

int RefusalStatus(const boost::system::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message &&
      ec != http::error::need_more)
    return 400;
  return 0;
}

void ConfigureParser(Parser& parser, const Limits& limits) {
  parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
  parser.body_limit(limits.maxBodyBytes);
}

bool ReadableTransferCoding(const Parser::value_type& message) {
  int codings = 0;
  bool chunked = false;
  auto [field, end] = message.equal_range(http::field::transfer_encoding);
  for (; field != end; ++field) {
    std::string_view list(field->value().data(), field->value().size());
    while (!list.empty()) {
      const std::size_t comma = std::min(list.find(','), list.size());
      std::string_view coding = list.substr(0, comma);
      list.remove_prefix(std::min(comma + 1, list.size()));
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
        coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
        coding.remove_suffix(1);
      if (coding.empty()) continue;  // an empty list element counts for nothing
      ++codings;
      chunked =
          boost::beast::iequals(boost::beast::string_view(coding.data(), coding.size()), "chunked");
    }
  }
  return codings == 1 && chunked;
}

HeadRefusal CheckHead(Parser& parser, const Limits& limits) {
  const auto& message = parser.get();
  if (message.count(http::field::transfer_encoding) && !ReadableTransferCoding(message))
    return {400, "its Transfer-Encoding is not a single \"chunked\""};
  if (!BodyLimitedMethod(message.method())) return {};
  auto length = parser.content_length();
  if (length && *length > limits.maxGetBodyBytes)
    return {413, "its GET carried a body beyond the limit"};
  parser.body_limit(limits.maxGetBodyBytes);
  return {};
}

Session::Session(Core& core, tcp::socket socket)
    : core_(core), socket_(std::move(socket)), timer_(core.io) {}

void Session::Start() {
  TOBBLE_ASSERT_ROLE(core_.io_thread);
  core_.sessions.push_back(this);
  place_ = std::prev(core_.sessions.end());
  ++core_.connections;
  boost::system::error_code ignored;
  auto remote = socket_.remote_endpoint(ignored);
  if (!ignored) peer_ = remote.address().to_string();
  socket_.set_option(tcp::no_delay(true), ignored);
  socket_.native_non_blocking(true, ignored);  // for sendfile
  socket_.non_blocking(true, ignored);         // a send that would wait says so instead
  WaitForRequest();
}

void Session::Close() {
  TOBBLE_ASSERT_ROLE(core_.io_thread);
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  boost::system::error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
  core_.sessions.erase(place_);
  --core_.connections;
  response_ = Response{};  // the file's descriptor goes now, not with the last handler
  body_ = {};
}

// One deadline per phase, kept in `deadline_`; the timer itself is only moved when a deadline
// comes sooner than its expiry, and a wake before the deadline waits again. Re-arming the timer
// on every phase of every request costs system calls a busy connection should not pay.
void Session::Arm(std::chrono::milliseconds after, const char* what) {
  Arm(Clock::now() + after, what);
}

void Session::Arm(Clock::time_point deadline, const char* what) {
  deadline_ = deadline;
  deadline_what_ = what;
  if (!timer_pending_ || deadline_ < timer_expiry_) StartTimer();
}

void Session::Disarm() {
  deadline_ = Clock::time_point::max();
}

void Session::StartTimer() {
  timer_pending_ = true;
  timer_expiry_ = deadline_;
  timer_.expires_at(deadline_);
  // A wait replaced by a sooner one, or that fired just before it was replaced, is ignored.
  const unsigned generation = ++timer_generation_;
  timer_.async_wait([self = shared_from_this(), generation](boost::system::error_code ec) {
    TOBBLE_ASSERT_ROLE(self->core_.io_thread);
    if (generation != self->timer_generation_) return;
    self->timer_pending_ = false;
    if (ec || self->state_ == State::Closed) return;
    if (self->deadline_ == Clock::time_point::max()) return;
    if (Clock::now() < self->deadline_) return self->StartTimer();
    self->timed_out_ = self->deadline_what_;
    boost::system::error_code ignored;
    self->socket_.cancel(ignored);
  });
}

void Session::WaitForRequest() {
  if (buffer_.size() > 0) return ReadHead();  // a pipelined request is already here
  state_ = State::Idle;
  idle_since_ = Clock::now();
  Arm(idle_since_ + core_.limits.idleTimeout, nullptr);
  // Reading straight away rather than waiting for readability first: a wait costs a re-arming
  // of the descriptor per request.
  socket_.async_read_some(buffer_.prepare(kReadChunk),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            TOBBLE_ASSERT_ROLE(self->core_.io_thread);
                            if (self->state_ != State::Idle) return;
                            if (ec || self->timed_out_) return self->Close();
                            self->buffer_.commit(n);
                            self->ReadHead();
                          });
}

void Session::ReadHead() {
  state_ = State::Reading;
  head_done_ = false;
  timed_out_ = nullptr;
  parser_.emplace();
  ConfigureParser(*parser_, core_.limits);
  // A head already read whole is parsed here: the read operation would post its completion, and
  // a posted handler costs the loop another turn of polling. Its deadline (and the time its wait
  // began, which only a wait can show) is set only when it has to be waited for.
  boost::system::error_code ec;
  buffer_.consume(parser_->put(buffer_.data(), ec));
  if (ec != http::error::need_more) {
    if (!ec && !parser_->is_header_done()) ec = http::error::need_more;  // not reached by a head
    if (ec != http::error::need_more) {
      Disarm();  // the idle deadline is over
      return OnHead(ec);
    }
  }
  head_since_ = Clock::now();
  Arm(head_since_ + core_.limits.headTimeout, "its request did not arrive in time");
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                            TOBBLE_ASSERT_ROLE(self->core_.io_thread);
                            self->OnHead(ec);
                          });
}

void Session::OnHead(boost::system::error_code ec) {
  if (state_ != State::Reading) return;
  if (ec) return OnReadFailed(ec);
  head_done_ = true;
  if (HeadRefusal refusal = CheckHead(*parser_, core_.limits))
    return Refuse(refusal.status, refusal.why);
  if (parser_->is_done()) return Dispatch();
  // A head parsed at once set no deadline; the body's reading comes under the head's.
  if (deadline_ == Clock::time_point::max())
    Arm(core_.limits.headTimeout, "its request did not arrive in time");
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                     TOBBLE_ASSERT_ROLE(self->core_.io_thread);
                     self->OnBody(ec);
                   });
}

void Session::OnBody(boost::system::error_code ec) {
  if (state_ != State::Reading) return;
  if (ec) return OnReadFailed(ec);
  Dispatch();
}

void Session::OnReadFailed(boost::system::error_code ec) {
  if (timed_out_) {
    core_.Log(std::string("listener: dropped a connection: ") + timed_out_);
    return Close();
  }
  switch (RefusalStatus(ec)) {
    case 431:
      return Refuse(
          431, "its request head passed " + std::to_string(core_.limits.maxHeadBytes) + " bytes");
    case 413:
      return Refuse(413, "its request body passed the limit");
    case 400:
      return Refuse(400, "its request could not be read (" + ec.message() + ")");
    default:
      return Close();  // the client went away
  }
}

void Session::Dispatch() {
  Disarm();
  state_ = State::Handling;
  auto& message = parser_->get();
  keep_alive_ = message.keep_alive();
  send_body_ = message.method() != http::verb::head;
  Request request;
  request.method = std::string_view(message.method_string().data(), message.method_string().size());
  request.target = std::string_view(message.target().data(), message.target().size());
  request.version = static_cast<int>(message.version());
  request.body = message.body();
  request.peer = peer_;
  request.client = Client(core_.weak_from_this());
  request.message_ = &message;
  // A Reply dropped while the handler runs (the unwinding of a throw destroys it) only marks
  // the session, so that the answer can tell a failure (500) from an unanswered request (503).
  in_handler_ = true;
  dropped_ = false;
  std::optional<std::string> failure;
  try {
    core_.handler(request, Reply(shared_from_this(), core_.shared_from_this()));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "an exception of unknown type";
  }
  in_handler_ = false;
  AfterHandler(failure);
}

void Session::AfterHandler(const std::optional<std::string>& failure) {
  if (failure) core_.Log("listener: the handler failed: " + *failure);
  if (state_ != State::Handling) {
    parser_.reset();
    if (!std::exchange(written_in_handler_, false)) return;
    // Pipelined requests already read are handled at once, a few deep, then on a later turn.
    if (sync_depth_ >= kMaxSyncDepth)
      return asio::post(socket_.get_executor(), [self = shared_from_this()] {
        TOBBLE_ASSERT_ROLE(self->core_.io_thread);
        if (self->state_ != State::Closed) self->Next();
      });
    ++sync_depth_;
    Next();
    --sync_depth_;
    return;
  }
  if (failure) {
    // A Reply the handler kept may still answer later: the connection must not carry that
    // answer to the next request.
    Response response = Response::Text(500, *failure);
    response.close = true;
    return Answer(std::move(response));
  }
  if (dropped_) Answer(Response::Text(503, "Service Unavailable"));
}

void Session::Answer(Response response) {
  TOBBLE_ASSERT_ROLE(core_.io_thread);
  if (state_ != State::Handling) return;
  if (response.close) keep_alive_ = false;
  Begin(std::move(response), parser_ ? static_cast<int>(parser_->get().version()) : 11);
}

void Session::Dropped() {
  TOBBLE_ASSERT_ROLE(core_.io_thread);
  if (in_handler_) {
    dropped_ = true;
    return;
  }
  Answer(Response::Text(503, "Service Unavailable"));
}

void Session::Detach(const std::function<void(UniqueFd)>& take) {
  TOBBLE_ASSERT_ROLE(core_.io_thread);
  if (state_ != State::Handling) return;
  boost::system::error_code ec;
  socket_.non_blocking(false, ec);
  if (!ec) socket_.native_non_blocking(false, ec);
  UniqueFd fd(ec ? -1 : socket_.release(ec));
  Close();
  if (fd.valid()) take(std::move(fd));
}

void Session::Refuse(int status, const std::string& why) {
  core_.Log("listener: answered " + std::to_string(status) + " and closed a connection: " + why);
  keep_alive_ = false;
  send_body_ = true;
  auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  Begin(Response::Text(status, std::string(reason.data(), reason.size())),
        parser_ ? static_cast<int>(parser_->get().version()) : 11);
}

void Session::Next() {
  if (!keep_alive_) return Linger();
  // With other connections open, the next request is looked for after the work already due on
  // them: by then it has mostly arrived and the read takes it at once, where a read straight
  // after the answer finds nothing yet and waits for the poll to report it, one system call more.
  if (buffer_.size() == 0 && core_.connections > 1)
    return asio::post(socket_.get_executor(), [self = shared_from_this()] {
      TOBBLE_ASSERT_ROLE(self->core_.io_thread);
      if (self->state_ != State::Closed) self->WaitForRequest();
    });
  WaitForRequest();
}

// Closing a socket with unread input makes the system reset the connection, and the client may
// lose the answer: stop sending, then discard what still comes for a short while.
void Session::Linger() {
  state_ = State::Closing;
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  Arm(kLinger, nullptr);
  buffer_.clear();
  Drain();
}

void Session::Drain() {
  socket_.async_read_some(buffer_.prepare(16 * 1024),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                            TOBBLE_ASSERT_ROLE(self->core_.io_thread);
                            if (ec || self->state_ != State::Closing) return self->Close();
                            self->Drain();
                          });
}

}  // namespace tobble::listener
