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
#include <string_view>

#include "base/threading/thread_annotations.h"
#include "base/threading/thread_role.h"
#include "net/internal/core.h"

namespace tobble::listener {

namespace http = boost::beast::http;
using Parser = http::request_parser<http::string_body>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Core& core, tcp::socket socket);

  // What the listener and a Reply call: each asserts the I/O thread itself, as the analysis
  // cannot tell that a session's core is the caller's.
  void Start();
  // Sends the handler's answer.
  void Answer(Response response);
  // The Reply went unanswered.
  void Dropped();
  // Hands the socket to `take` instead of answering.
  void Detach(const std::function<void(UniqueFd)>& take);
  void Close();

  bool idle() const {
    TOBBLE_ASSERT_ROLE(core_.io_thread);
    return state_ == State::Idle;
  }
  std::chrono::steady_clock::time_point IdleSince() const {
    TOBBLE_ASSERT_ROLE(core_.io_thread);
    return idle_since_;
  }
  bool ReadingHead() const {
    TOBBLE_ASSERT_ROLE(core_.io_thread);
    return state_ == State::Reading && !head_done_;
  }
  std::chrono::steady_clock::time_point HeadSince() const {
    TOBBLE_ASSERT_ROLE(core_.io_thread);
    return head_since_;
  }

 private:
  enum class State { Idle, Reading, Handling, Writing, Closing, Closed };

  void WaitForRequest() TOBBLE_REQUIRES(core_.io_thread);
  void ReadHead() TOBBLE_REQUIRES(core_.io_thread);
  void OnHead(boost::system::error_code ec) TOBBLE_REQUIRES(core_.io_thread);
  void OnBody(boost::system::error_code ec) TOBBLE_REQUIRES(core_.io_thread);
  void OnReadFailed(boost::system::error_code ec) TOBBLE_REQUIRES(core_.io_thread);
  void Dispatch() TOBBLE_REQUIRES(core_.io_thread);
  // What the handler's return (or throw) leaves to do: 500, 503, or the next request.
  void AfterHandler(const std::optional<std::string>& failure) TOBBLE_REQUIRES(core_.io_thread);
  void Refuse(int status, const std::string& why) TOBBLE_REQUIRES(core_.io_thread);
  void WriteSome() TOBBLE_REQUIRES(core_.io_thread);
  void OnSent(boost::system::error_code ec, std::size_t n) TOBBLE_REQUIRES(core_.io_thread);
  void SendFile() TOBBLE_REQUIRES(core_.io_thread);
  // A small file is read into the session's buffer and leaves with its head in one send; false
  // when the descriptor cannot be read that way (it is then sent from the descriptor).
  bool CopySmallFile() TOBBLE_REQUIRES(core_.io_thread);
  // A file still being written: waits until more of it is there.
  void AwaitGrowth() TOBBLE_REQUIRES(core_.io_thread);
  void OnWritten() TOBBLE_REQUIRES(core_.io_thread);
  void Next() TOBBLE_REQUIRES(core_.io_thread);  // after an answer: the next request, or the close
  void Begin(Response response, int version) TOBBLE_REQUIRES(core_.io_thread);
  void Linger() TOBBLE_REQUIRES(core_.io_thread);
  void Drain() TOBBLE_REQUIRES(core_.io_thread);
  void Arm(std::chrono::milliseconds after, const char* what) TOBBLE_REQUIRES(core_.io_thread);
  void Arm(std::chrono::steady_clock::time_point deadline, const char* what)
      TOBBLE_REQUIRES(core_.io_thread);
  void Disarm() TOBBLE_REQUIRES(core_.io_thread);
  void StartTimer() TOBBLE_REQUIRES(core_.io_thread);

  Core& core_;
  tcp::socket socket_ TOBBLE_GUARDED_BY(core_.io_thread);
  std::string peer_ TOBBLE_GUARDED_BY(core_.io_thread);
  asio::steady_timer timer_ TOBBLE_GUARDED_BY(core_.io_thread);
  boost::beast::flat_buffer buffer_ TOBBLE_GUARDED_BY(core_.io_thread);
  std::optional<Parser> parser_ TOBBLE_GUARDED_BY(core_.io_thread);
  std::list<Session*>::iterator place_ TOBBLE_GUARDED_BY(core_.io_thread);
  State state_ TOBBLE_GUARDED_BY(core_.io_thread) = State::Idle;
  std::chrono::steady_clock::time_point idle_since_ TOBBLE_GUARDED_BY(core_.io_thread);
  // its first byte
  std::chrono::steady_clock::time_point head_since_ TOBBLE_GUARDED_BY(core_.io_thread);
  bool head_done_ TOBBLE_GUARDED_BY(core_.io_thread) = false;
  // the handler's call is on the stack
  bool in_handler_ TOBBLE_GUARDED_BY(core_.io_thread) = false;
  // and its Reply was dropped unanswered
  bool dropped_ TOBBLE_GUARDED_BY(core_.io_thread) = false;
  // and its answer has gone out already
  bool written_in_handler_ TOBBLE_GUARDED_BY(core_.io_thread) = false;
  using Clock = std::chrono::steady_clock;
  // the phase's; max: none
  Clock::time_point deadline_ TOBBLE_GUARDED_BY(core_.io_thread) = Clock::time_point::max();
  const char* deadline_what_ TOBBLE_GUARDED_BY(core_.io_thread) = nullptr;
  Clock::time_point timer_expiry_ TOBBLE_GUARDED_BY(core_.io_thread);
  bool timer_pending_ TOBBLE_GUARDED_BY(core_.io_thread) = false;
  unsigned timer_generation_ TOBBLE_GUARDED_BY(core_.io_thread) = 0;
  // what the time-out cut short, for its log line
  const char* timed_out_ TOBBLE_GUARDED_BY(core_.io_thread) = nullptr;

  // The answer being written.
  Response response_ TOBBLE_GUARDED_BY(core_.io_thread);
  std::string head_ TOBBLE_GUARDED_BY(core_.io_thread);
  // The body in memory: the response's bytes, or a small file copied into `copy_`.
  std::string_view body_ TOBBLE_GUARDED_BY(core_.io_thread);
  // Kept from answer to answer, so that a small file costs no allocation.
  std::unique_ptr<char[]> copy_ TOBBLE_GUARDED_BY(core_.io_thread);
  std::size_t head_sent_ TOBBLE_GUARDED_BY(core_.io_thread) = 0;
  std::size_t body_sent_ TOBBLE_GUARDED_BY(core_.io_thread) = 0;
  bool send_body_ TOBBLE_GUARDED_BY(core_.io_thread) = true;
  bool keep_alive_ TOBBLE_GUARDED_BY(core_.io_thread) = true;
  // Answers sent at once, nested; at most kMaxSyncDepth deep.
  static constexpr int kMaxSyncDepth = 4;
  int sync_depth_ TOBBLE_GUARDED_BY(core_.io_thread) = 0;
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
// The status line and headers of `response` ("Content-Length" added), into `head` (emptied
// first, its capacity kept).
void SerializeHead(const Response& response, int version, bool keep_alive, std::string* head);
std::string SerializeHead(const Response& response, int version, bool keep_alive);

}  // namespace tobble::listener
