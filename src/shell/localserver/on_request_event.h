#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/localserver/listener_context.h"

namespace tobble {

class Engine;

// What answers requests on the listener's I/O thread. It must touch nothing of the main
// thread's: what it needs from there reaches it as a snapshot, and work there goes through
// MainThread::Post.
class RequestSink {
 public:
  virtual ~RequestSink() = default;
  virtual void OnRequest(ListenerContext& context) = 0;
};

// A component that answers requests of the local listener through its sink. The listener holds
// the sink while it serves, so the sink outlives the component if need be.
class RequestSubscriber {
 public:
  virtual ~RequestSubscriber() = default;
  virtual std::shared_ptr<RequestSink> Sink() = 0;
};

// The listener's request event. Its subscribers are set in the scene, as a list of
// {"object": <object name>, "method": "<ComponentType>.OnRequest"}, and bound to the live
// components when the listener starts.
class OnRequestEvent {
 public:
  struct Binding {
    std::string object;
    std::string type;
  };

  // Throws std::invalid_argument on any other shape.
  static OnRequestEvent FromJson(const nlohmann::json& rows);

  // Finds each subscriber's component and takes its sink; one log line for each that is not in
  // the scene. Main thread.
  void Bind(const Engine& engine);
  // Hands the request to every bound sink, in order (I/O thread). Answers 500 when none did.
  static void Invoke(const std::vector<std::shared_ptr<RequestSink>>& sinks,
                     ListenerContext& context);

  const std::vector<Binding>& bindings() const { return bindings_; }
  const std::vector<std::shared_ptr<RequestSink>>& sinks() const { return sinks_; }
  std::size_t BoundCount() const { return sinks_.size(); }

 private:
  std::vector<Binding> bindings_;
  std::vector<std::shared_ptr<RequestSink>> sinks_;
};

}  // namespace tobble
