/*
 * Runs streaming GETs on a thread of its own, with its own GLib context and libsoup session. Get
 * and Cancel only post jobs to that thread, where Start, OnOpened, ReadNext and TakePiece carry a
 * transfer along and End finishes it. `live_` owns a running transfer, because libsoup and GLib
 * hold only raw pointers to it. The request's callbacks run on the client's thread, and onEnd
 * stays silent for a transfer that was cancelled or stopped by a callback.
 */
#include "platform/http/http_thread_client.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <future>
#include <vector>

#include "base/guarded_call.h"

namespace tobble {
namespace {

constexpr std::size_t kPiece = 64 * 1024;
// With 64 KiB pieces, one transfer reads at most 1 MiB before the other sources get a turn.
constexpr int kPiecesPerTurn = 16;

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

// One transfer's state, on the client's thread (the flag is read anywhere).
class HttpThreadClient::Transfer {
 public:
  StreamingGet get;
  // Set by Cancel in the caller's thread and checked before callbacks; the GCancellable itself is
  // touched only on the client's thread.
  std::atomic<bool> cancelled{false};
  bool timedOut = false;
  GCancellable* cancellable = nullptr;
  SoupMessage* message = nullptr;
  GInputStream* stream = nullptr;
  GSource* deadline = nullptr;
  GSource* readable = nullptr;  // waiting for more of the body
  std::vector<std::uint8_t> buffer;
  HttpThreadClient* client = nullptr;

  ~Transfer() { Release(); }
  // Drops the GLib objects and may run twice, from End and from the destructor. The sources go
  // first because their callbacks use the transfer and its stream.
  void Release() {
    if (readable) {
      g_source_destroy(readable);
      g_source_unref(readable);
      readable = nullptr;
    }
    if (deadline) {
      g_source_destroy(deadline);
      g_source_unref(deadline);
      deadline = nullptr;
    }
    if (stream) g_object_unref(std::exchange(stream, nullptr));
    if (message) g_object_unref(std::exchange(message, nullptr));
    if (cancellable) g_object_unref(std::exchange(cancellable, nullptr));
  }
};

HttpThreadClient::HttpThreadClient(Options options) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, options, &ready] {
    // Pushed before the session is made, so that the session's asynchronous completions are
    // delivered to this thread's loop.
    g_main_context_push_thread_default(context_);
    session_ = SOUP_SESSION(g_object_new(SOUP_TYPE_SESSION, "max-conns", options.connections,
                                         "max-conns-per-host", options.connectionsPerHost,
                                         "timeout", 0u, nullptr));
    ready.set_value();
    Run(options);
  });
  // Waits until the session exists, so a job posted after construction finds the client ready.
  started.wait();
}

void HttpThreadClient::Run(Options) {
  g_main_loop_run(loop_);
  // Start jobs still in the queue see this flag and end at once instead of opening new
  // connections.
  stopping_ = true;
  // Stopping: every transfer is cut and its completions are let through, unanswered.
  for (auto& [raw, transfer] : live_) {
    // The flag goes first, so that the completion caused by the cancel ends without calling back.
    transfer->cancelled = true;
    if (transfer->cancellable) g_cancellable_cancel(transfer->cancellable);
  }
  while (!live_.empty()) g_main_context_iteration(context_, TRUE);
  // Only after `live_` is empty: the session must outlast the operations that still use it.
  soup_session_abort(session_);
  g_object_unref(session_);
  session_ = nullptr;
  // Runs what is still queued, such as remaining jobs and closing work, before the context is
  // given up.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

HttpThreadClient::~HttpThreadClient() {
  // Quitting goes through the queue because a quit made before g_main_loop_run has begun would be
  // lost and the join would wait forever. The destructor must run on another thread, as a thread
  // cannot join itself.
  Post([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// The jobs go through a queue of this object's own under its mutex (not through the source's
// data alone), so that what a job carries is handed over under a lock every tool can see.
void HttpThreadClient::Post(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
    // Only the job that finds the queue empty attaches a source; RunJobs takes the whole queue, so
    // later jobs ride along.
    if (jobs_.size() > 1) return;  // a turn is already asked for
  }
  // Always queued, never run inside the caller, even on the client's own thread.
  GSource* source = g_idle_source_new();
  // An idle source's usual priority is below that of I/O, so steady traffic could hold back a
  // cancel.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &HttpThreadClient::RunJobs, this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

int HttpThreadClient::RunJobs(void* self) {
  auto& client = *static_cast<HttpThreadClient*>(self);
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(client.jobs_mutex_);
    // Taken out under the lock but run without it, so a job may call Post. That Post finds an
    // empty queue and asks for a new turn.
    jobs.swap(client.jobs_);
  }
  for (auto& job : jobs) GuardedCall("HTTP thread job", job);
  return G_SOURCE_REMOVE;
}

// Counts the request at once, before the client's thread has seen it. The returned handle serves
// Cancel; dropping it does not stop the transfer.
std::shared_ptr<HttpThreadClient::Transfer> HttpThreadClient::Get(StreamingGet get) {
  auto transfer = std::make_shared<Transfer>();
  transfer->get = std::move(get);
  transfer->client = this;
  ++in_flight_;
  Post([this, transfer] { Start(transfer); });
  return transfer;
}

void HttpThreadClient::Cancel(const std::shared_ptr<Transfer>& transfer) {
  if (!transfer) return;
  // Set at once, so no later callback starts, though one already running may finish. If Start has
  // not run yet, it finds the flag and sends nothing.
  transfer->cancelled = true;
  Post([transfer] {
    // Null before Start has created it and after End has released it; in both cases there is
    // nothing left to cut.
    if (transfer->cancellable) g_cancellable_cancel(transfer->cancellable);
  });
}

std::size_t HttpThreadClient::InFlight() const {
  return in_flight_;
}

void HttpThreadClient::Start(const std::shared_ptr<Transfer>& shared) {
  Transfer& t = *shared;
  // Registered before the first check because End takes the transfer out of this map on each path.
  live_.emplace(&t, shared);
  if (t.cancelled || stopping_) return End(t, "cancelled", false);
  t.message = soup_message_new(SOUP_METHOD_GET, t.get.url.c_str());
  if (!t.message) return End(t, "invalid URL: " + t.get.url, true);
  SoupMessageHeaders* headers = soup_message_get_request_headers(t.message);
  for (const auto& [name, value] : t.get.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Redirects are handed to onHead like other answers, with the Location among the headers.
  soup_message_add_flags(t.message, SOUP_MESSAGE_NO_REDIRECT);
  t.cancellable = g_cancellable_new();
  // Covers everything from here to the last byte, so a slow trickle of data does not extend it.
  t.deadline = g_timeout_source_new(static_cast<guint>(t.get.timeoutSeconds * 1000));
  g_source_set_callback(
      t.deadline,
      +[](gpointer data) -> gboolean {
        auto* transfer = static_cast<Transfer*>(data);
        transfer->timedOut = true;
        g_cancellable_cancel(transfer->cancellable);
        return G_SOURCE_REMOVE;
      },
      &t, nullptr);
  g_source_attach(t.deadline, context_);
  soup_session_send_async(session_, t.message, G_PRIORITY_DEFAULT, t.cancellable,
                          reinterpret_cast<GAsyncReadyCallback>(&OnOpened), &t);
}

// Hands the head to onHead, which decides whether the body is read. Cancellation is checked before
// the error, since a cancelled transfer also comes back with one.
void HttpThreadClient::OnOpened(void* source, void* result, void* user_data) {
  auto& t = *static_cast<Transfer*>(user_data);
  GError* error = nullptr;
  t.stream = soup_session_send_finish(SOUP_SESSION(source), G_ASYNC_RESULT(result), &error);
  std::unique_ptr<GError, decltype(&g_error_free)> owned(error, &g_error_free);
  HttpThreadClient& client = *t.client;
  if (t.cancelled) return client.End(t, "cancelled", false);
  if (error) return client.End(t, error->message, true);
  HttpResponse head;
  head.status = soup_message_get_status(t.message);
  SoupMessageHeaders* answer = soup_message_get_response_headers(t.message);
  soup_message_headers_foreach(
      answer,
      [](const char* name, const char* value, gpointer out) {
        static_cast<HttpHeaders*>(out)->emplace_back(name, value);
      },
      &head.headers);
  // -1 tells onHead that no length was announced, as with a chunked answer.
  std::int64_t length = -1;
  if (soup_message_headers_get_encoding(answer) == SOUP_ENCODING_CONTENT_LENGTH)
    length = soup_message_headers_get_content_length(answer);
  bool go_on = false;
  if (!GuardedCall("HTTP head callback", [&] { go_on = t.get.onHead(head, length); }) || !go_on)
    return client.End(t, "stopped", false);
  // Allocated only once the head is accepted, then reused for each piece, so onPiece must copy
  // what it wants to keep.
  t.buffer.resize(kPiece);
  client.ReadNext(t);
}

// The body is read without blocking for as long as bytes are there, and waited for only when
// none are: a read through GIO's asynchronous call costs a turn of the loop and a task for
// every piece.
void HttpThreadClient::ReadNext(Transfer& t) {
  // Streams that cannot be polled use the asynchronous read, and OnRead leads back here after each
  // piece.
  if (!G_IS_POLLABLE_INPUT_STREAM(t.stream) ||
      !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(t.stream))) {
    g_input_stream_read_async(t.stream, t.buffer.data(), t.buffer.size(), G_PRIORITY_DEFAULT,
                              t.cancellable, reinterpret_cast<GAsyncReadyCallback>(&OnRead), &t);
    return;
  }
  auto* pollable = G_POLLABLE_INPUT_STREAM(t.stream);
  // A few pieces per turn, so that one fast body does not hold up the other transfers.
  for (int pieces = 0; pieces < kPiecesPerTurn; ++pieces) {
    GError* error = nullptr;
    gssize n = g_pollable_input_stream_read_nonblocking(pollable, t.buffer.data(), t.buffer.size(),
                                                        t.cancellable, &error);
    if (n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_error_free(error);
      // The source also fires when the cancellable is cancelled, so a deadline or Cancel wakes a
      // transfer that is waiting for data.
      t.readable = g_pollable_input_stream_create_source(pollable, t.cancellable);
      g_source_set_callback(t.readable, G_SOURCE_FUNC(&OnReadable), &t, nullptr);
      g_source_attach(t.readable, context_);
      return;
    }
    // On false the transfer has ended and `t` may already be destroyed, so it must not be touched
    // again.
    if (!TakePiece(t, n, error)) return;
  }
  // The turn's share is used up, so the rest waits behind the other sources. No read is
  // outstanding meanwhile, so `t` stays in `live_` until this job runs.
  Post([this, &t] { ReadNext(t); });
}

void HttpThreadClient::OnRead(void* source, void* result, void* user_data) {
  auto& t = *static_cast<Transfer*>(user_data);
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), G_ASYNC_RESULT(result), &error);
  if (t.client->TakePiece(t, n, error)) t.client->ReadNext(t);
}

int HttpThreadClient::OnReadable(GObject*, void* data) {
  auto& t = *static_cast<Transfer*>(data);
  // Cleared before reading on, because ReadNext may store a new source here and End would
  // otherwise release this one twice. GLib keeps its own reference during the dispatch.
  g_source_unref(std::exchange(t.readable, nullptr));
  t.client->ReadNext(t);
  return G_SOURCE_REMOVE;
}

// Judges the result of one read and takes ownership of `error`. False means that End has run.
bool HttpThreadClient::TakePiece(Transfer& t, long n, GError* error) {
  std::unique_ptr<GError, decltype(&g_error_free)> owned(error, &g_error_free);
  if (t.cancelled) return End(t, "cancelled", false), false;
  if (error) return End(t, error->message, true), false;
  // Zero bytes mark the end of the body, and the empty error text is how onEnd learns of success.
  if (n == 0) return End(t, "", true), false;
  bool go_on = false;
  if (!GuardedCall("HTTP body callback",
                   [&] {
                     go_on = t.get.onPiece(std::span<const std::uint8_t>(
                         t.buffer.data(), static_cast<std::size_t>(n)));
                   }) ||
      !go_on)
    return End(t, "stopped", false), false;
  return true;
}

void HttpThreadClient::End(Transfer& t, const std::string& error, bool tell) {
  // A transfer ended early is cut, so that its connection is closed rather than drained.
  if (!error.empty() && t.cancellable) g_cancellable_cancel(t.cancellable);
  const bool timed_out = t.timedOut;
  // Copied now because `t.get` is cleared below.
  const double timeout = t.get.timeoutSeconds;
  auto onEnd = std::move(t.get.onEnd);
  // Frees what the callbacks captured now, even if a caller keeps the handle for long.
  t.get = {};
  // The extracted node keeps `t` alive until this function returns, which the check of
  // `t.cancelled` below relies on.
  auto node = live_.extract(&t);  // the last owner but callers' handles
  t.Release();
  // Lowered before onEnd, so a callback that asks InFlight no longer counts this transfer.
  --in_flight_;
  if (!tell || t.cancelled || !onEnd) return;
  // A body that completed stays a success even if the deadline fired. With a time-out of 2.5, a
  // cut transfer reads "no complete answer within 2.5 s" in place of GIO's cancellation text.
  const std::string why = error.empty() || !timed_out
                              ? error
                              : "no complete answer within " + SecondsText(timeout) + " s";
  GuardedCall("HTTP end callback", [&] { onEnd(why); });
}

}  // namespace tobble
