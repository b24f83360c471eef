#pragma once

#include <string_view>

#include "net/listener.h"

namespace tobble {

// One request as the listener hands it to the subscribers of HTTPServer.OnRequest, on the
// listener's I/O thread: the request as received and its answer. A subscriber answers at once
// with Respond, or takes the Reply to answer later from any thread.
class ListenerContext {
 public:
  ListenerContext(const listener::Request& request, listener::Reply reply)
      : request_(request), reply_(std::move(reply)) {}

  // The request target exactly as the client sent it (query included).
  std::string_view RawTarget() const { return request_.target; }
  std::string_view Method() const { return request_.method; }
  const listener::Request& request() const { return request_; }

  void Respond(listener::Response response) { std::move(reply_).Send(std::move(response)); }
  // Hands over the answer for later; the context counts as answered.
  listener::Reply TakeReply() { return std::move(reply_); }
  bool Answered() const { return !reply_.pending(); }

 private:
  const listener::Request& request_;
  listener::Reply reply_;
};

}  // namespace tobble
