/*
 * Turns the scene's JSON list of subscribers into bindings, resolves them to the sinks of live
 * components, and passes a request through those sinks. FromJson comes first, then Bind; Invoke is
 * static and works on the sink list it is given, so it needs nothing from the event object itself.
 */
#include "shell/localserver/on_request_event.h"

#include <stdexcept>

#include "base/log.h"
#include "engine/engine.h"

namespace tobble {

OnRequestEvent OnRequestEvent::FromJson(const nlohmann::json& rows) {
  if (!rows.is_array()) throw std::invalid_argument("expected a list of subscribers");
  OnRequestEvent event;
  for (const auto& row : rows) {
    if (!row.is_object() || !row.contains("object") || !row["object"].is_string() ||
        !row.contains("method") || !row["method"].is_string())
      throw std::invalid_argument(R"(each subscriber needs "object" and "method" texts)");
    std::string method = row["method"].get<std::string>();
    auto dot = method.rfind('.');
    // The last dot splits type from method: in "RequestHandler.OnRequest" it is at index 14, and
    // the 14 characters before it become the type. A dot at 0 would leave the type empty.
    if (dot == std::string::npos || dot == 0 || method.substr(dot + 1) != "OnRequest")
      throw std::invalid_argument("subscriber method '" + method +
                                  "' is not of the form <ComponentType>.OnRequest");
    event.bindings_.push_back({row["object"].get<std::string>(), method.substr(0, dot)});
  }
  return event;
}

void OnRequestEvent::Bind(const Engine& engine) {
  // Starting empty lets a repeated Bind replace the earlier sinks instead of calling them twice.
  sinks_.clear();
  for (const auto& binding : bindings_) {
    std::shared_ptr<RequestSink> sink;
    if (GameObject* object = engine.Find(binding.object)) {
      for (const auto& c : object->components()) {
        if (c->IsDestroyed() || binding.type != c->TypeName()) continue;
        if (auto* s = dynamic_cast<RequestSubscriber*>(c.get())) {
          sink = s->Sink();
          break;
        }
      }
    }
    if (!sink) {
      Log::Error("HTTPServer : request subscriber " + binding.type + " on object '" +
                 binding.object + "' is not in the scene");
      continue;
    }
    sinks_.push_back(std::move(sink));
  }
}

void OnRequestEvent::Invoke(const std::vector<std::shared_ptr<RequestSink>>& sinks,
                            ListenerContext& context) {
  // The loop does not stop at an answer, so a later sink can meet a context that is already
  // answered.
  for (const auto& sink : sinks) sink->OnRequest(context);
  if (context.Answered()) return;
  // Only a scene without a request handler gets here.
  Log::Error("HTTPServer : no subscriber answered " + std::string(context.RawTarget()));
  context.Respond(listener::Response::Text(500, "no request handler"));
}

}  // namespace tobble
