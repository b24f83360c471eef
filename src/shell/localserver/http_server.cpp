/*
 * Runs the local HTTP listener and hands its requests to the subscribers of OnRequest. Configure
 * reads the settings, RegisterPrefix then fixes port and path for the listener, and StartServer
 * builds the listener from them and returns a task that stays open while it serves. StopServer
 * ends the listener and completes that task. The members have no lock: the request handler works
 * from its own captured copies and never touches the component.
 */
#include "shell/localserver/http_server.h"

#include "base/log.h"
#include "base/threading/main_thread.h"
#include "platform/app_settings.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/error_code.h"

namespace tobble {
namespace {

// The part of a target before its query.
std::string_view PathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

}  // namespace

// `registered` must not be empty. With "/game/" the base becomes "/game": "/game?x=1" is cut to
// "/game" and matches whole, "/game/a.js" has a "/" right after the base, while "/gamers" has an
// "r" there and is refused.
bool HTTPServer::Delivers(std::string_view registered, std::string_view target) {
  if (registered == "/") return true;
  std::string_view path = PathOf(target);
  std::string_view base = registered;
  if (base.back() == '/') base.remove_suffix(1);
  if (path.substr(0, base.size()) != base) return false;
  return path.size() == base.size() || path[base.size()] == '/';
}

HTTPServer::~HTTPServer() {
  StopServer();
}

void HTTPServer::Configure(const SettingsReader& s) {
  port = s.GetInt("port", port);
  if (port < 0 || port > 65535) s.Fail("port", "must be a TCP port number (0 to 65535)");
  path = s.GetString("path", path);
  if (path.empty() || path.front() != '/') s.Fail("path", "must begin with \"/\"");
  startOnAwake = s.GetBool("startOnAwake", startOnAwake);
  listenAllInterfaces = s.GetBool("listenAllInterfaces", listenAllInterfaces);
  // The listener's limits; the defaults suit every browser, tests shorten the time-outs.
  auto seconds = [&](const char* key, std::chrono::milliseconds& field) {
    double value = s.GetDouble(key, static_cast<double>(field.count()) / 1000);
    // Written as a negation so that NaN, which compares false with everything, is refused too.
    if (!(value > 0)) s.Fail(key, "must be a number of seconds above zero");
    field = Millis(value);
  };
  seconds("headTimeout", limits_.headTimeout);
  seconds("idleTimeout", limits_.idleTimeout);
  seconds("writeTimeout", limits_.writeTimeout);
  int cap = s.GetInt("maxConnections", static_cast<int>(limits_.maxConnections));
  // Checked while still signed: -1 converted to std::size_t would become an enormous cap.
  if (cap < 1) s.Fail("maxConnections", "must be at least 1");
  limits_.maxConnections = static_cast<std::size_t>(cap);
  try {
    OnRequest = OnRequestEvent::FromJson(
        s.GetJson("OnRequest", nlohmann::json::value_t::array, nlohmann::json::array()));
  } catch (const std::invalid_argument& e) {
    s.Fail("OnRequest", e.what());
  }
}

int HTTPServer::EffectivePort() const {
  const AppSettings* settings = AppSettings::CurrentOrNull();
  // What counts is whether a port was given, not its value, so an explicit 0 also overrides the
  // scene.
  if (settings && settings->options().port) return *settings->options().port;
  if (settings && settings->Raw().contains("listenPort"))
    return settings->GetInt("listenPort", port);
  return port;
}

std::string HTTPServer::BaseUrl() const {
  // A failed bind keeps the port at 0 until a later StartServer succeeds; stopping a listener that
  // did serve brings back the configured port.
  int p = isStarted ? bound_port_ : bind_failed_ ? 0 : EffectivePort();
  return "http://localhost:" + std::to_string(p) + "/";
}

std::vector<std::string> HTTPServer::ListeningAddresses() const {
  return httpListener ? httpListener->addresses() : std::vector<std::string>{};
}

void HTTPServer::Start() {
  StartRoutine(StartStep());
}

void HTTPServer::RegisterPrefix() {
  // Later changes of `port` or `path` do not reach the running listener.
  listen_port_ = EffectivePort();
  registered_path_ = path;
  prefix_ = "http://*:" + std::to_string(listen_port_) + registered_path_;
  registered_ = true;
  OnRequest.Bind(engine());
}

Routine HTTPServer::StartStep() {
  // Done even when startOnAwake is off, so that a later StartServer uses the port and path as they
  // stood here.
  RegisterPrefix();
  if (!startOnAwake) co_return;
  std::string ended = co_await StartServer();
  Log::Info("HTTPServer : serving ended: " + ended);
}

listener::Options HTTPServer::ListenerOptions() const {
  listener::Options options;
  options.port = listen_port_;
  options.addresses =
      listenAllInterfaces ? listener::Options::AllInterfaces() : listener::Options::Loopback();
  options.limits = limits_;
  options.log = [](std::string_view line) { Log::Info("HTTPServer : " + std::string(line)); };
  return options;
}

Async<std::string> HTTPServer::StartServer() {
  TOBBLE_ASSERT_MAIN_THREAD();
  if (isStarted) return Async<std::string>::Ready("already serving");
  if (!registered_) RegisterPrefix();  // called before the component started
  // The listener keeps its own copy of what it needs: the component may change or go.
  auto handler = [sinks = OnRequest.sinks(), scope = registered_path_](
                     const listener::Request& request, listener::Reply reply) {
    // A request outside the registered path is answered here, and no subscriber sees it. The reply
    // is moved away on either branch, so nothing after may use it.
    if (!Delivers(scope, request.target))
      return std::move(reply).Send(listener::Response::Text(404, "Not Found"));
    ListenerContext context(request, std::move(reply));
    OnRequestEvent::Invoke(sinks, context);
  };
  httpListener = std::make_unique<listener::Listener>(ListenerOptions(), std::move(handler));
  if (Status started = httpListener->Start(); !started) {
    const std::string& error = started.error();
    // Dropping the listener leaves ListeningAddresses empty and, with isStarted still false, lets
    // StartServer be called again. The error text belongs to `started`, so it can still be read
    // below.
    httpListener.reset();
    Log::Error("HTTPServer : cannot listen on port " + std::to_string(listen_port_) + ": " + error);
    bind_failed_ = true;
    DialogManager::Instance().show(
        DialogType::InitializeError, ErrorCode::ListenerPortTaken, "",
        "the local server cannot listen on port " + std::to_string(listen_port_) + ": " + error);
    return Async<std::string>::Ready("cannot listen: " + error);
  }
  isStarted = true;
  bind_failed_ = false;
  // Asked of the listener, since listen_port_ may be 0 for any free port. This and isStarted must
  // be set before the log line, whose BaseUrl reads both.
  bound_port_ = httpListener->port();
  Log::Info("HTTPServer : listening on " +
            std::string(listenAllInterfaces ? "every interface" : "loopback") + ", " + BaseUrl() +
            " (" + prefix_ + ")");
  serving_ = std::make_shared<AsyncState<std::string>>();
  return Async<std::string>(serving_);
}

void HTTPServer::StopServer() {
  // Makes repeated calls harmless: OnDestroy and the destructor both come here, and a server that
  // never started has no listener to stop.
  if (!isStarted) return;
  httpListener->Stop();
  httpListener.reset();
  isStarted = false;
  // Completing comes last, with serving_ already emptied, so code waiting on the task finds the
  // server stopped and can start it anew without its new task being overwritten here.
  if (auto serving = std::move(serving_)) serving->Complete("the listener was stopped");
}

void HTTPServer::OnDestroy() {
  StopServer();
}

}  // namespace tobble
