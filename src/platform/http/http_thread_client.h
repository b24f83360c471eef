#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/http/http_response.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _SoupSession SoupSession;
typedef struct _GError GError;
typedef struct _GObject GObject;

namespace tobble {

// One GET whose answer is taken as it arrives, on the client's thread: the head, the body's
// pieces, then the end. Redirects are not followed (a 3xx comes as the head). Returning false
// from onHead or onPiece ends the transfer there, with no further call.
struct StreamingGet {
  std::string url;
  HttpHeaders headers;
  double timeoutSeconds = 30;  // for the whole exchange, however slowly bytes still come
  // The status and headers; `length` is the announced body length, or -1.
  std::function<bool(const HttpResponse& head, std::int64_t length)> onHead;
  std::function<bool(std::span<const std::uint8_t> piece)> onPiece;
  // `error` empty: the body came whole; else why it did not (refused, cut, the time-out).
  std::function<void(const std::string& error)> onEnd;
};

// An HTTP client on a thread of its own: a libsoup session on that thread's main context, so that
// transfers, and what their callbacks do with the bytes, never wait for the frames of the main
// loop. Any thread starts or cancels a transfer; the callbacks run on the client's thread, and a
// callback that throws is logged and ends its transfer.
class HttpThreadClient {
 public:
  struct Options {
    int connectionsPerHost = 16;
    int connections = 64;
  };
  class Transfer;

  explicit HttpThreadClient(Options options);
  // Ends every transfer (their callbacks are not called) and joins the thread.
  ~HttpThreadClient();
  HttpThreadClient(const HttpThreadClient&) = delete;
  HttpThreadClient& operator=(const HttpThreadClient&) = delete;

  std::shared_ptr<Transfer> Get(StreamingGet get);
  // From here on no callback of `transfer` starts (one already running finishes).
  void Cancel(const std::shared_ptr<Transfer>& transfer);
  bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Transfers started and not yet ended (for tests).
  std::size_t InFlight() const;

 private:
  void Run(Options options);
  void Post(std::function<void()> job);
  void Start(const std::shared_ptr<Transfer>& transfer);
  void ReadNext(Transfer& transfer);
  void End(Transfer& transfer, const std::string& error, bool tell);
  static void OnOpened(void* source, void* result, void* user_data);
  static void OnRead(void* source, void* result, void* user_data);
  // One read's outcome (takes `error`); true when the body goes on.
  bool TakePiece(Transfer& transfer, long n, GError* error);
  static int OnReadable(GObject* stream, void* transfer);
  static int RunJobs(void* client);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  SoupSession* session_ = nullptr;                                 // the client's thread only
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> live_;  // the client's thread only
  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;  // guarded by jobs_mutex_
  bool stopping_ = false;                   // the client's thread only
  std::atomic<std::size_t> in_flight_{0};
  std::thread thread_;
};

}  // namespace tobble
