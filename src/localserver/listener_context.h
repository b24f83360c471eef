#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GBytes GBytes;

namespace tobble {

class PendingResponse;

// One request as the listener hands it to the subscribers of HTTPServer.OnRequest: the request's
// target and the response to fill. The response goes out when the subscribers have returned,
// unless one of them holds it open with Pause().
class ListenerContext {
 public:
  explicit ListenerContext(SoupServerMessage* message);

  // The target's path as received: percent-escapes are kept; the listener has already resolved
  // "." and ".." segments. Never empty for a request that reached a subscriber.
  std::string_view Path() const { return path_; }
  // The query without its "?", or empty.
  std::string_view Query() const;
  // Path and query as the client sent them.
  std::string RawTarget() const;
  const char* Method() const;

  // The status and body of the answer; `body` is referenced, not copied.
  void Respond(int status, GBytes* body, const char* content_type);
  void RespondText(int status, std::string_view text);
  void RespondEmpty(int status);
  bool Answered() const;
  bool Paused() const { return paused_; }

  // Keeps the response open after the subscribers return; answer it later through the handle.
  PendingResponse Pause();

  SoupServerMessage* message() const { return message_; }

 private:
  SoupServerMessage* message_;
  std::string_view path_;
  bool paused_ = false;
};

// A paused response: holds the request until it is answered. The client may go away meanwhile
// (alive() turns false); answering a gone request does nothing. Destroying an unanswered handle
// answers 503 so that no client waits for ever.
class PendingResponse {
 public:
  PendingResponse() = default;
  explicit PendingResponse(SoupServerMessage* message);
  PendingResponse(PendingResponse&& other) noexcept;
  PendingResponse& operator=(PendingResponse&& other) noexcept;
  PendingResponse(const PendingResponse&) = delete;
  PendingResponse& operator=(const PendingResponse&) = delete;
  ~PendingResponse();

  bool alive() const;
  void Respond(int status, GBytes* body, const char* content_type);
  void RespondText(int status, std::string_view text);

 private:
  struct State;
  void Release();
  std::unique_ptr<State> state_;
};

// Fills a response: status, body and (when given) Content-Type.
void FillResponse(SoupServerMessage* message, int status, GBytes* body, const char* content_type);
void FillTextResponse(SoupServerMessage* message, int status, std::string_view text);

}  // namespace tobble
