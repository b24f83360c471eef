/*
 * Turns the scene's subscriber list into calls: FromJson checks the rows and keeps the names, Bind
 * looks those names up among the live components, and Invoke passes a request to what Bind found.
 * Until Bind has run, Invoke reaches nobody.
 */
#include "localserver/on_request_event.h"

#include <stdexcept>

#include "engine/engine.h"
#include "engine/log.h"

namespace tobble {

OnRequestEvent OnRequestEvent::FromJson(const nlohmann::json& rows) {
  if (!rows.is_array()) throw std::invalid_argument("expected a list of subscribers");
  OnRequestEvent event;
  for (const auto& row : rows) {
    if (!row.is_object() || !row.contains("object") || !row["object"].is_string() ||
        !row.contains("method") || !row["method"].is_string())
      throw std::invalid_argument(R"(each subscriber needs "object" and "method" texts)");
    std::string method = row["method"].get<std::string>();
    // "RequestHandler.OnRequest" yields the type "RequestHandler"; "OnRequest" and ".OnRequest"
    // are rejected because they name no type.
    auto dot = method.rfind('.');
    if (dot == std::string::npos || dot == 0 || method.substr(dot + 1) != "OnRequest")
      throw std::invalid_argument("subscriber method '" + method +
                                  "' is not of the form <ComponentType>.OnRequest");
    event.bindings_.push_back({row["object"].get<std::string>(), method.substr(0, dot)});
  }
  return event;
}

void OnRequestEvent::Bind(const Engine& engine) {
  // Starting empty keeps a second Bind from adding the same subscribers again.
  bound_.clear();
  for (const auto& binding : bindings_) {
    RequestSubscriber* subscriber = nullptr;
    Component* component = nullptr;
    if (GameObject* object = engine.Find(binding.object)) {
      for (const auto& c : object->components()) {
        if (c->IsDestroyed() || binding.type != c->TypeName()) continue;
        if (auto* s = dynamic_cast<RequestSubscriber*>(c.get())) {
          subscriber = s;
          component = c.get();
          break;
        }
      }
    }
    if (!subscriber) {
      Log::Error("HTTPServer : request subscriber " + binding.type + " on object '" +
                 binding.object + "' is not in the scene");
      continue;
    }
    // Both point to one object: the raw subscriber pointer cannot show that it was destroyed, the
    // reference can.
    bound_.push_back({ComponentRef<Component>(component), subscriber});
  }
}

void OnRequestEvent::Invoke(ListenerContext& context) const {
  // An answer does not stop the loop, so a later subscriber can replace an earlier one's status.
  for (const auto& b : bound_)
    if (b.component.get()) b.subscriber->OnRequest(context);
}

}  // namespace tobble
