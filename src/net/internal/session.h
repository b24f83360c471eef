#pragma once

// One client connection: reads a request, hands it to the handler, writes its answer, and
// reads the next only then. Lives on the I/O thread. Internal.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "net/internal/core.h"

namespace tobble::listener {

namespace http = boost::beast::http;
using Parser = http::request_parser<http::string_body>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Core& core, tcp::socket socket);

  void Start();
  // Sends the handler's answer (I/O thread).
  void Answer(Response response);
  // The Reply went unanswered (I/O thread).
  void Dropped();
  // Hands the socket to `take` instead of answering (I/O thread).
  void Detach(const std::function<void(UniqueFd)>& take);
  void Close();

  bool idle() const { return state_ == State::Idle; }
  std::chrono::steady_clock::time_point idleSince() const { return idle_since_; }
  bool readingHead() const { return state_ == State::Reading && !head_done_; }
  std::chrono::steady_clock::time_point headSince() const { return head_since_; }

 private:
  enum class State { Idle, Reading, Handling, Writing, Closing, Closed };

  void WaitForRequest();
  void ReadHead();
  void OnHead(boost::system::error_code ec);
  void OnBody(boost::system::error_code ec);
  void OnReadFailed(boost::system::error_code ec);
  void Dispatch();
  // What the handler's return (or throw) leaves to do: 500, 503, or the next request.
  void AfterHandler(const std::optional<std::string>& failure);
  void Refuse(int status, const std::string& why);
  void WriteSome();
  void OnSent(boost::system::error_code ec, std::size_t n);
  void SendFile();
  // A file still being written: waits until more of it is there.
  void AwaitGrowth();
  void OnWritten();
  void Next();  // after an answer: the next request, or the close
  void Begin(Response response, int version);
  void Linger();
  void Drain();
  void Arm(std::chrono::milliseconds after, const char* what);
  void Disarm();
  void StartTimer();

  Core& core_;
  tcp::socket socket_;
  std::string peer_;
  asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::list<Session*>::iterator place_;
  State state_ = State::Idle;
  std::chrono::steady_clock::time_point idle_since_;
  std::chrono::steady_clock::time_point head_since_;  // its first byte
  bool head_done_ = false;
  bool in_handler_ = false;          // the handler's call is on the stack
  bool dropped_ = false;             // and its Reply was dropped unanswered
  bool written_in_handler_ = false;  // and its answer has gone out already
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline_ = Clock::time_point::max();  // the phase's; max: none
  const char* deadline_what_ = nullptr;
  Clock::time_point timer_expiry_;
  bool timer_pending_ = false;
  unsigned timer_generation_ = 0;
  const char* timed_out_ = nullptr;  // what the time-out cut short, for its log line

  // The answer being written.
  Response response_;
  std::string head_;
  std::size_t head_sent_ = 0;
  std::size_t body_sent_ = 0;
  bool send_body_ = true;
  bool keep_alive_ = true;
  int sync_depth_ = 0;  // answers sent at once, nested
};

// How the listener answers a request it cannot read: 431, 413 or 400 (0: the connection is
// simply gone). Shared with the fuzz target.
int RefusalStatus(const boost::system::error_code& ec);
// A parser with the listener's limits.
void ConfigureParser(Parser& parser, const Limits& limits);
// A parsed head the listener refuses (its status, and why for the log), or none.
struct HeadRefusal {
  int status = 0;
  std::string why;
  explicit operator bool() const { return status != 0; }
};
// Checks a parsed head against what the parser leaves to the listener: a body limit that
// depends on the method, and a transfer coding it can read.
HeadRefusal CheckHead(Parser& parser, const Limits& limits);
// Whether a request's Transfer-Encoding field lines, taken together, name exactly one coding,
// "chunked". Beast reads a body as chunked whenever the last coding is, and as none when it is
// not: both would hand over bytes this listener cannot decode, or read a body as the next
// request.
bool ReadableTransferCoding(const Parser::value_type& message);
// The status line and headers of `response` ("Content-Length" added).
std::string SerializeHead(const Response& response, int version, bool keep_alive);

}  // namespace tobble::listener
