#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/component.h"
#include "localserver/listener_context.h"

namespace tobble {

class Engine;

// A component that answers requests of the local listener.
class RequestSubscriber {
 public:
  virtual ~RequestSubscriber() = default;
  virtual void OnRequest(ListenerContext& context) = 0;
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

  // Finds each subscriber's component; one log line for each that is not in the scene.
  void Bind(const Engine& engine);
  // Hands the request to every live subscriber, in order.
  void Invoke(ListenerContext& context) const;

  const std::vector<Binding>& bindings() const { return bindings_; }
  std::size_t BoundCount() const { return bound_.size(); }

 private:
  struct Bound {
    ComponentRef<Component> component;
    RequestSubscriber* subscriber;
  };
  std::vector<Binding> bindings_;
  std::vector<Bound> bound_;
};

}  // namespace tobble
