/*
 * Sends HTTP requests through one libsoup session and reads packaged files through GIO, with
 * answers delivered from the main loop. A request's state is a heap-allocated Pending: its
 * ownership is released into the asynchronous call as a raw pointer and taken back by the
 * completion callback. Send reads the body in one go (OnSent) or, under a size limit or body
 * callback, loops through OnStreamOpened, ReadPiece and OnPieceRead. The caller's HttpRequest
 * shares only a GCancellable with Pending, so dropping the handle silences the request while the
 * callback still frees the state.
 */
#include "platform/http/http_client.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/guarded_call.h"
#include "base/threading/main_thread.h"
#include "platform/app_settings.h"

namespace tobble {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// unique_ptr does not run its deleter on null, so an error that was never set needs no check here.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Counts living Pending objects. It is a plain int because requests start and complete on the main
// thread. An abandoned request still counts until its cancelled completion has arrived and freed
// the Pending.
int in_flight = 0;

// Both calls are needed: destroying detaches the source so it cannot fire again, and the unref
// gives back the creator's reference. An unref alone would leave the source attached, and it could
// call OnDeadline with a freed Pending.
struct SourceDestroy {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;

// One request's state while libsoup or GIO holds it; owned by the completion callback.
// `cancellable` is the caller's (abandon: no callback); `transfer` is what libsoup watches, cut
// either by the caller or by the deadline, which still reports a connection failure.
struct Pending {
  GObjectPtr<GCancellable> cancellable;
  GObjectPtr<GCancellable> transfer;
  // Zero means that no handler is connected, as for file reads and early answers, which have no
  // transfer to cut.
  gulong forward = 0;  // cancellable -> transfer
  SourcePtr deadline;
  double timeoutSeconds = 0;
  bool timedOut = false;
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GFile> file;
  // A GET under limits: its body is read from the stream piece by piece.
  GObjectPtr<GInputStream> stream;
  // Used only when the body is read in pieces, where UINT64_MAX stands for no limit.
  std::uint64_t maxBodyBytes = 0;
  std::uint64_t received = 0;
  std::function<bool(long, std::span<const std::uint8_t>)> onBody;
  // The answer as it builds up: the head from OnStreamOpened, then the body unless onBody takes
  // it. Whichever function ends the transfer moves it out.
  HttpResponse reading;
  HttpClient::Callback done;
  HttpResponse early;  // an answer known before anything was sent (bad URL, refused path)

  Pending() { ++in_flight; }
  // The handler holds a bare pointer to `transfer`, so it is disconnected here, before the members
  // are released.
  ~Pending() {
    if (forward) g_cancellable_disconnect(cancellable.get(), forward);
    --in_flight;
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Looks only at the caller's cancellable. A transfer cut by the deadline, the size limit or
  // onBody is therefore not "cancelled", and its outcome still reaches the caller.
  bool Cancelled() const { return g_cancellable_is_cancelled(cancellable.get()); }
  // Runs from the main loop: the caller's callback must not throw into GLib.
  void Finish(HttpResponse response) {
    // This check comes right before the call, so a handle dropped between the end of the transfer
    // and this moment still keeps the callback silent.
    if (Cancelled() || !done) return;
    GuardedCall("HTTP completion", [&] { done(std::move(response)); });
  }
};

SoupSession* Session() {
  // Created on first use, on the main thread; lives as long as the process. libsoup's own I/O
  // limit is per read or write, so a server that trickles bytes would pass it: each request
  // carries a deadline of its own instead (ArmDeadline).
  static GObjectPtr<SoupSession> session(
      SOUP_SESSION(g_object_new(SOUP_TYPE_SESSION, "timeout", 0u, nullptr)));
  return session.get();
}

// Only cuts the transfer; the pending libsoup or stream operation then completes with an error,
// and that callback reports and frees the request. The flag is what lets it tell a time-out from
// another failure.
gboolean OnDeadline(gpointer user_data) {
  auto* pending = static_cast<Pending*>(user_data);
  pending->timedOut = true;
  g_cancellable_cancel(pending->transfer.get());
  return G_SOURCE_REMOVE;
}

// From here the whole exchange (connecting, sending, the head and the body) must end within the
// settings' time-out; past it the transfer is cut and reported as a connection failure.
void ArmDeadline(Pending& pending) {
  pending.transfer.reset(g_cancellable_new());
  // If the caller's cancellable is already cancelled, GLib runs the handler at once and returns 0,
  // which the destructor reads as nothing to disconnect.
  pending.forward = g_cancellable_connect(pending.cancellable.get(),
                                          G_CALLBACK(+[](GCancellable*, gpointer transfer) {
                                            g_cancellable_cancel(G_CANCELLABLE(transfer));
                                          }),
                                          pending.transfer.get(), nullptr);
  pending.timeoutSeconds = AppSettings::Current().HttpTimeoutSeconds();
  // GLib takes milliseconds: a setting of 2.5 seconds gives 2500.
  pending.deadline.reset(g_timeout_source_new(static_cast<guint>(pending.timeoutSeconds * 1000)));
  // Passing a raw pointer works because Pending owns the source and destroys it when it goes, so
  // the deadline cannot outlive the state it points to.
  g_source_set_callback(pending.deadline.get(), &OnDeadline, &pending, nullptr);
  // A null thread-default context means the global default one, and g_source_attach takes null the
  // same way.
  g_source_attach(pending.deadline.get(), g_main_context_get_thread_default());
}

// %g drops needless zeros: 30.0 becomes "30" and 2.5 stays "2.5".
std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// Copies the bytes, so the result outlives the GBytes. Null, which libsoup returns on failure,
// gives an empty vector.
std::vector<uint8_t> BytesOf(GBytes* bytes) {
  if (!bytes) return {};
  gsize size = 0;
  auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
  return std::vector<uint8_t>(data, data + size);
}

// The status and headers of an answer whose head has arrived.
void TakeHead(SoupMessage* msg, HttpResponse& response) {
  // Stays 0 when the exchange failed before a status line came, so this can also be called for
  // failed requests.
  response.status = soup_message_get_status(msg);
  // A header sent several times gives several entries, which is why the headers are a list of
  // pairs and not a map.
  soup_message_headers_foreach(
      soup_message_get_response_headers(msg),
      [](const char* name, const char* value, gpointer out) {
        static_cast<HttpHeaders*>(out)->emplace_back(name, value);
      },
      &response.headers);
}

// Completes a request whose body was read in one go. The unique_ptr takes back what Send released,
// so each return below frees the request.
void OnSent(GObject* source, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(user_data));
  GError* raw = nullptr;
  BytesPtr bytes(soup_session_send_and_read_finish(SOUP_SESSION(source), result, &raw));
  ErrorPtr error(raw);
  // The finish call comes before this check because it yields the result and error that must be
  // released even when nobody wants the answer.
  if (pending->Cancelled()) return;
  HttpResponse response;
  // Taken even on failure, so a connection lost halfway through the body still reports the status
  // that had arrived.
  TakeHead(pending->message.get(), response);
  if (error && pending->timedOut) {  // an answer complete just before the deadline stands
    response.connectionError = true;
    response.error = "no complete answer within " + SecondsText(pending->timeoutSeconds) + " s";
  } else if (error) {
    response.connectionError = true;
    response.error = error->message;
  } else {
    response.body = BytesOf(bytes.get());
  }
  pending->Finish(std::move(response));
}

// Gives a file read the shape of an HTTP answer: bytes found become 200, a missing file 404, and
// another failure a connection error. A 404 here has connectionError false, so callers handle it
// like a server's 404.
void OnFileLoaded(GObject* source, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(user_data));
  char* contents = nullptr;
  gsize length = 0;
  GError* raw = nullptr;
  gboolean loaded =
      g_file_load_contents_finish(G_FILE(source), result, &contents, &length, nullptr, &raw);
  ErrorPtr error(raw);
  // GIO allocates the contents with GLib's allocator, so they must go back through g_free; the
  // response gets its own copy.
  std::unique_ptr<char, decltype(&g_free)> owned(contents, &g_free);
  if (pending->Cancelled()) return;
  HttpResponse response;
  if (loaded) {
    response.status = 200;
    auto* data = reinterpret_cast<const uint8_t*>(contents);
    response.body.assign(data, data + length);
  } else if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
    response.status = 404;
    response.error = error->message;
  } else {
    response.connectionError = true;
    response.error = error ? error->message : "read failed";
  }
  pending->Finish(std::move(response));
}

// The most one read may return; a read often brings less, so nothing may depend on pieces having
// this size.
constexpr gsize kReadPiece = 64 * 1024;

// Ends a piecewise transfer with a connection error, keeping the status and headers already
// received. `error` is read only when the deadline has not fired, and the caller must keep it
// alive during the call.
void FailTransfer(std::unique_ptr<Pending> pending, const GError* error) {
  HttpResponse response = std::move(pending->reading);
  response.connectionError = true;
  // A partial body is dropped so that it cannot be taken for a whole one. Pieces already given to
  // onBody are not recalled.
  response.body.clear();
  response.error = pending->timedOut
                       ? "no complete answer within " + SecondsText(pending->timeoutSeconds) + " s"
                       : error->message;
  pending->Finish(std::move(response));
}

// Ends a transfer whose body is over the limit: the stream is dropped unread with the transfer
// cut, so the connection is closed rather than drained.
void RefuseTooLarge(std::unique_ptr<Pending> pending) {
  // Cuts `transfer` and not the caller's cancellable; cancelling the latter would make Finish drop
  // the answer.
  g_cancellable_cancel(pending->transfer.get());
  HttpResponse response = std::move(pending->reading);
  // connectionError stays false and the status is kept, so with a 200 ok() is still true. Callers
  // that set a limit must look at tooLarge as well.
  response.tooLarge = true;
  response.body.clear();
  response.body.shrink_to_fit();
  response.error = "the answer is longer than " + std::to_string(pending->maxBodyBytes) + " bytes";
  pending->Finish(std::move(response));
}

void ReadPiece(std::unique_ptr<Pending> pending);

// One step of the read loop: it ends the request or hands ownership back to ReadPiece for the next
// piece.
void OnPieceRead(GObject* source, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(user_data));
  GError* raw = nullptr;
  BytesPtr piece(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw));
  ErrorPtr error(raw);
  if (pending->Cancelled()) return;
  if (error) return FailTransfer(std::move(pending), error.get());
  gsize size = 0;
  auto* data = static_cast<const uint8_t*>(g_bytes_get_data(piece.get(), &size));
  // An empty piece without an error is the end of the stream. The answer then stands even if the
  // deadline fired meanwhile.
  if (size == 0) {
    HttpResponse response = std::move(pending->reading);
    pending->Finish(std::move(response));
    return;
  }
  pending->received += size;
  // Checked before the piece is stored or passed on. With a limit of 100000 and two pieces of
  // 65536, the second brings the total to 131072, so it is refused and neither kept nor shown to
  // onBody. A body of exactly the limit passes.
  if (pending->received > pending->maxBodyBytes) return RefuseTooLarge(std::move(pending));
  if (pending->onBody) {
    // The callback may drop the request's handle. The forwarded cancel then cuts the transfer, the
    // next read comes back cancelled, and OnPieceRead ends without an answer.
    if (!pending->onBody(pending->reading.status, std::span(data, size))) {
      g_cancellable_cancel(pending->transfer.get());
      HttpResponse response = std::move(pending->reading);
      response.connectionError = true;
      response.error = "the body was not taken";
      pending->Finish(std::move(response));
      return;
    }
  } else {
    pending->reading.body.insert(pending->reading.body.end(), data, data + size);
  }
  ReadPiece(std::move(pending));
}

// Asks for the next piece and gives the request to OnPieceRead. One read is outstanding at a time,
// so pieces arrive in order.
void ReadPiece(std::unique_ptr<Pending> pending) {
  // Both pointers are fetched first because the order in which arguments are evaluated is
  // unspecified: release() could empty `pending` before they were read.
  GInputStream* stream = pending->stream.get();
  GCancellable* transfer = pending->transfer.get();
  g_input_stream_read_bytes_async(stream, kReadPiece, G_PRIORITY_DEFAULT, transfer, &OnPieceRead,
                                  pending.release());
}

// Runs when the head has arrived and the body is still unread, which allows a refusal by announced
// length.
void OnStreamOpened(GObject* source, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(user_data));
  GError* raw = nullptr;
  pending->stream.reset(soup_session_send_finish(SOUP_SESSION(source), result, &raw));
  ErrorPtr error(raw);
  if (pending->Cancelled()) return;
  // Before the error check, so that FailTransfer can report a status that did arrive.
  TakeHead(pending->message.get(), pending->reading);
  if (error) return FailTransfer(std::move(pending), error.get());
  SoupMessageHeaders* head = soup_message_get_response_headers(pending->message.get());
  // A length announced beyond the limit is refused before a byte of it is read.
  if (soup_message_headers_get_encoding(head) == SOUP_ENCODING_CONTENT_LENGTH) {
    // With a limit of 1000, an announced 1000 goes on and 1001 is refused. Answers without a
    // Content-Length, such as chunked ones, are held to the limit by the count in OnPieceRead.
    const auto length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(head));
    if (length > pending->maxBodyBytes) return RefuseTooLarge(std::move(pending));
    if (!pending->onBody) pending->reading.body.reserve(length);  // one buffer, not doublings
  }
  ReadPiece(std::move(pending));
}

// Answers a request that cannot be sent, as a connection error with status 0. The caller still
// gets a working handle and can cancel before the posted answer runs.
HttpRequest StartEarly(std::unique_ptr<Pending> pending, HttpResponse early) {
  pending->early = std::move(early);
  pending->early.connectionError = true;
  HttpRequest handle(static_cast<GCancellable*>(g_object_ref(pending->cancellable.get())));
  // Never inside the call that started the request: from the main loop, like any answer.
  MainThread::Post(
      [p = std::shared_ptr<Pending>(std::move(pending))] { p->Finish(std::move(p->early)); });
  return handle;
}

// The common path of GET and POST. A null `body` sends none, and `content_type` is then unused.
HttpRequest Send(const char* method, const std::string& url, const HttpHeaders& headers,
                 const std::string* body, const std::string& content_type,
                 HttpClient::Callback done, const HttpGetLimits& limits = {}) {
  TOBBLE_ASSERT_MAIN_THREAD();
  auto pending = std::make_unique<Pending>();
  pending->cancellable.reset(g_cancellable_new());
  pending->done = std::move(done);
  pending->message.reset(soup_message_new(method, url.c_str()));
  // libsoup returns null for a URL it cannot parse or that lacks a host.
  if (!pending->message) {
    HttpResponse bad;
    bad.error = "invalid URL: " + url;
    return StartEarly(std::move(pending), std::move(bad));
  }
  SoupMessageHeaders* request_headers = soup_message_get_request_headers(pending->message.get());
  for (const auto& [name, value] : headers)
    soup_message_headers_append(request_headers, name.c_str(), value.c_str());
  if (body) {
    // g_bytes_new copies the data, so the caller's string may go away as soon as Send returns.
    BytesPtr bytes(g_bytes_new(body->data(), body->size()));
    soup_message_set_request_body_from_bytes(pending->message.get(), content_type.c_str(),
                                             bytes.get());
  }
  if (!limits.followRedirects)
    soup_message_add_flags(pending->message.get(), SOUP_MESSAGE_NO_REDIRECT);
  // The handle gets its own reference, so the cancellable stays valid for whichever of the handle
  // and the Pending lives longer.
  HttpRequest handle(static_cast<GCancellable*>(g_object_ref(pending->cancellable.get())));
  SoupMessage* msg = pending->message.get();
  ArmDeadline(*pending);
  GCancellable* transfer = pending->transfer.get();
  // onBody needs the piecewise path even without a limit; otherwise its pieces would never be
  // delivered.
  if (limits.maxBodyBytes > 0 || limits.onBody) {
    pending->maxBodyBytes = limits.maxBodyBytes > 0 ? limits.maxBodyBytes : UINT64_MAX;
    pending->onBody = limits.onBody;
    soup_session_send_async(Session(), msg, G_PRIORITY_DEFAULT, transfer, &OnStreamOpened,
                            pending.release());
    return handle;
  }
  soup_session_send_and_read_async(Session(), msg, G_PRIORITY_DEFAULT, transfer, &OnSent,
                                   pending.release());
  return handle;
}

// Judges the text of the path only, by whole components: "a/../b" is refused although it stays
// inside, while "a..b" is an ordinary name and passes.
bool ClimbsOut(const std::filesystem::path& relative) {
  if (relative.is_absolute()) return true;
  for (const auto& part : relative)
    if (part == "..") return true;
  return false;
}

// Holds the Async's state together with the request, so dropping the last Async cancels it.
struct AsyncRequest {
  AsyncState<HttpResponse> state;
  HttpRequest request;
};

// Turns a callback-style start function into an Async. `start` runs before this returns, so
// callers may capture their arguments by reference.
Async<HttpResponse> MakeAsync(const std::function<HttpRequest(HttpClient::Callback)>& start) {
  auto holder = std::make_shared<AsyncRequest>();
  // Points at the state but shares ownership of the whole AsyncRequest, so the last Async to go
  // also destroys `request`, which cancels the transfer.
  std::shared_ptr<AsyncState<HttpResponse>> state(holder, &holder->state);
  // A strong pointer in the callback would keep the holder alive until completion, and dropping
  // the Async would cancel nothing.
  std::weak_ptr<AsyncState<HttpResponse>> weak = state;
  holder->request = start([weak](HttpResponse response) {
    if (auto live = weak.lock()) live->Complete(std::move(response));
  });
  return Async<HttpResponse>(state);
}

}  // namespace

HttpRequest::HttpRequest(GCancellable* cancellable) : cancellable_(cancellable) {}

// The source is left empty, so its destructor does not cancel the request that has moved on.
HttpRequest::HttpRequest(HttpRequest&& other) noexcept
    : cancellable_(std::exchange(other.cancellable_, nullptr)) {}

HttpRequest& HttpRequest::operator=(HttpRequest&& other) noexcept {
  // Without this check a self-move would cancel the request it is meant to keep. Otherwise the
  // request held so far is abandoned first.
  if (this != &other) {
    Cancel();
    cancellable_ = std::exchange(other.cancellable_, nullptr);
  }
  return *this;
}

HttpRequest::~HttpRequest() {
  Cancel();
}

// May be called repeatedly, or on an empty handle, without effect.
void HttpRequest::Cancel() {
  if (!cancellable_) return;
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  cancellable_ = nullptr;
}

// Gives up the reference without cancelling. Pending has its own, so the request runs on and calls
// back, and this handle can no longer stop it.
void HttpRequest::Detach() {
  if (cancellable_) g_object_unref(cancellable_);
  cancellable_ = nullptr;
}

HttpRequest HttpClient::Get(const std::string& url, const HttpHeaders& headers, Callback done) {
  return Send(SOUP_METHOD_GET, url, headers, nullptr, {}, std::move(done));
}

HttpRequest HttpClient::Get(const std::string& url, const HttpHeaders& headers,
                            const HttpGetLimits& limits, Callback done) {
  return Send(SOUP_METHOD_GET, url, headers, nullptr, {}, std::move(done), limits);
}

HttpRequest HttpClient::Post(const std::string& url, std::string body,
                             const std::string& content_type, const HttpHeaders& headers,
                             Callback done) {
  return Send(SOUP_METHOD_POST, url, headers, &body, content_type, std::move(done));
}

Async<HttpResponse> HttpClient::Get(const std::string& url, const HttpHeaders& headers) {
  return MakeAsync([&](Callback done) { return Get(url, headers, std::move(done)); });
}

Async<HttpResponse> HttpClient::Post(const std::string& url, std::string body,
                                     const std::string& content_type, const HttpHeaders& headers) {
  return MakeAsync([&](Callback done) {
    // Moving the captured body is possible because MakeAsync calls this lambda just once.
    return Post(url, std::move(body), content_type, headers, std::move(done));
  });
}

HttpRequest HttpClient::ReadPackaged(const std::string& relative_path, Callback done) {
  TOBBLE_ASSERT_MAIN_THREAD();
  auto pending = std::make_unique<Pending>();
  pending->cancellable.reset(g_cancellable_new());
  pending->done = std::move(done);
  // "/app/index.html" and "app/index.html" name the same packaged file.
  std::string trimmed =
      relative_path.substr(std::min(relative_path.find_first_not_of('/'), relative_path.size()));
  std::filesystem::path relative(trimmed);
  // A path made only of slashes is trimmed to nothing and refused here, since it would name the
  // packaged folder itself.
  if (trimmed.empty() || ClimbsOut(relative)) {
    HttpResponse refused;
    refused.error = "packaged path refused: " + relative_path;
    return StartEarly(std::move(pending), std::move(refused));
  }
  auto full = AppPaths::Current().packaged / relative;
  pending->file.reset(g_file_new_for_path(full.c_str()));
  HttpRequest handle(static_cast<GCancellable*>(g_object_ref(pending->cancellable.get())));
  GFile* file = pending->file.get();
  GCancellable* cancellable = pending->cancellable.get();
  // The caller's cancellable is passed directly: a file read has no deadline, so no second one is
  // needed.
  g_file_load_contents_async(file, cancellable, &OnFileLoaded, pending.release());
  return handle;
}

Async<HttpResponse> HttpClient::ReadPackaged(const std::string& relative_path) {
  return MakeAsync([&](Callback done) { return ReadPackaged(relative_path, std::move(done)); });
}

int HttpClient::InFlight() {
  return in_flight;
}

}  // namespace tobble
