#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "engine/routine.h"
#include "platform/http/http_response.h"

typedef struct _GCancellable GCancellable;

namespace tobble {

// An in-flight request started with a callback. Destroying the handle (or Cancel) abandons the
// request: the callback is then never called. Detach() lets it run to its end unowned.
class [[nodiscard]] HttpRequest {
 public:
  HttpRequest() = default;
  explicit HttpRequest(GCancellable* cancellable);  // takes the reference
  HttpRequest(HttpRequest&& other) noexcept;
  HttpRequest& operator=(HttpRequest&& other) noexcept;
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;
  ~HttpRequest();

  void Cancel();
  void Detach();

 private:
  GCancellable* cancellable_ = nullptr;
};

// What a GET from a server that is not trusted may bring back.
struct HttpGetLimits {
  // A body longer than this ends the transfer as soon as the length is known or reached (the
  // response says tooLarge); 0 for no limit.
  std::uint64_t maxBodyBytes = 0;
  // False: a redirect is not followed but answered as it came (its Location among the headers).
  bool followRedirects = true;
  // When set, the body's pieces go here as they arrive (with the answer's status) instead of into
  // the response's body; false ends the transfer as a connection error.
  std::function<bool(long status, std::span<const std::uint8_t> piece)> onBody;
};

// The engine's HTTP facility: one libsoup session per process, asynchronous on the main
// thread's context. Main thread only (asserted in debug builds). Completions always arrive from
// the main loop, never inside the call that started the request. A request to a server that is
// not complete within the settings' `httpTimeoutSeconds` (30 by default), however slowly bytes
// still come, ends as a connection error.
class HttpClient {
 public:
  using Callback = std::function<void(HttpResponse)>;

  // Awaitable form: `HttpResponse r = co_await HttpClient::Get(url);`. Dropping the Async (the
  // routine ends or its owner is destroyed) cancels the request.
  static Async<HttpResponse> Get(const std::string& url, const HttpHeaders& headers = {});
  static Async<HttpResponse> Post(const std::string& url, std::string body,
                                  const std::string& content_type, const HttpHeaders& headers = {});
  // Callback form, for callers that are not routines.
  static HttpRequest Get(const std::string& url, const HttpHeaders& headers, Callback done);
  static HttpRequest Post(const std::string& url, std::string body, const std::string& content_type,
                          const HttpHeaders& headers, Callback done);
  // A GET under `limits`; the body is read piece by piece and never held beyond the limit.
  static HttpRequest Get(const std::string& url, const HttpHeaders& headers,
                         const HttpGetLimits& limits, Callback done);

  // Reads a file of the app's packaged folder (leading "/" ignored). Status 200 with its bytes; 404
  // when it is not there; a path that is absolute or climbs out with ".." is refused as a
  // connection error, like any other read failure.
  static Async<HttpResponse> ReadPackaged(const std::string& relative_path);
  static HttpRequest ReadPackaged(const std::string& relative_path, Callback done);

  // Requests started and not yet finished or abandoned (for tests and leak checks).
  static int InFlight();
};

}  // namespace tobble
