#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/brand.h"
#include "engine/routine.h"
#include "net/listener.h"
#include "shell/foundation/singleton_component.h"
#include "shell/localserver/on_request_event.h"

namespace tobble {

// The local HTTP listener that serves the game content to the web view and the content
// installer. It writes no answers of its own: every request goes to the subscribers of
// OnRequest, one after another, on the listener's own I/O thread (never on the main thread, so
// a busy frame does not hold up the page's requests, nor a burst of requests the frames).
//
// It listens on loopback only unless the scene sets `listenAllInterfaces`: the content and the
// cache-filling fetch are for this device alone. A port that cannot be bound is shown to the
// user (InitializeError, code 303), so the page never comes from another program's server.
class HTTPServer : public SingletonComponent<HTTPServer> {
 public:
  static constexpr const char* kTypeName = "HTTPServer";

  int port = brand::kPort;
  std::string path = "/";
  bool startOnAwake = true;
  bool listenAllInterfaces = false;
  OnRequestEvent OnRequest;
  bool isStarted = false;

  HTTPServer() = default;
  ~HTTPServer() override;

  void Configure(const SettingsReader& settings) override;
  void Start() override;
  void OnDestroy() override;

  // Starts listening. The task completes, with the reason, only when serving ends: the
  // listener was stopped, or it could not be started. While serving, a second call returns a
  // completed task and starts nothing.
  Async<std::string> StartServer();
  void StopServer();

  // The port actually listened on (the scene's may be 0 for "any"); 0 while not serving.
  int BoundPort() const { return isStarted ? bound_port_ : 0; }
  // The address other services build their URLs from: "http://localhost:{port}/", with the
  // bound port while serving, else the configured one. After a failed bind it names port 0,
  // which nothing answers: the program that holds the port must not get this shell's requests.
  std::string BaseUrl() const;
  bool BindFailed() const { return bind_failed_; }
  // The addresses the listener is bound to ("127.0.0.1", "::1", "0.0.0.0", ...).
  std::vector<std::string> ListeningAddresses() const;
  // The configured port after the command line's override (--port, else "listenPort" in the
  // settings).
  int EffectivePort() const;
  // Whether a request for `target` is delivered under the registered path: "/" takes every
  // target, "/game/" (or "/game") takes "/game" and what lies below it.
  static bool Delivers(std::string_view registered, std::string_view target);

 private:
  Routine StartStep();
  void RegisterPrefix();
  listener::Options ListenerOptions() const;

  // Created by each StartServer, gone with StopServer.
  std::unique_ptr<listener::Listener> httpListener;
  listener::Limits limits_;
  std::string prefix_;
  std::string registered_path_;
  bool registered_ = false;
  int listen_port_ = 0;
  int bound_port_ = 0;
  bool bind_failed_ = false;
  std::shared_ptr<AsyncState<std::string>> serving_;
};

}  // namespace tobble
