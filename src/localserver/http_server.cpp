#include "localserver/http_server.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "dialogs/dialog_manager.h"
#include "engine/app_settings.h"
#include "engine/log.h"

namespace tobble {
namespace {

// Listeners serving in this process (main thread only).
int& LiveListeners() {
  static int live = 0;
  return live;
}

// libsoup answers a request it cannot read (a NUL byte, a request line beyond its limit) by
// itself, before any handler runs; this hook gives those refusals their log line too. Such a
// request never got a URI; the message's connection is gone by now, so nothing else is read.
gboolean OnMessageDisconnected(GSignalInvocationHint*, guint count, const GValue* params,
                               gpointer) {
  if (count < 1 || LiveListeners() == 0) return TRUE;
  auto* message = static_cast<SoupServerMessage*>(g_value_get_object(&params[0]));
  if (!message || soup_server_message_get_uri(message)) return TRUE;
  guint status = soup_server_message_get_status(message);
  if (status < 400) return TRUE;
  Log::Info("HTTPServer : refused a request it could not read (status " + std::to_string(status) +
            ")");
  return TRUE;
}

void InstallRefusalLog() {
  static bool installed = [] {
    g_type_class_ref(SOUP_TYPE_SERVER_MESSAGE);  // kept: the signal must stay registered
    guint signal = g_signal_lookup("disconnected", SOUP_TYPE_SERVER_MESSAGE);
    if (signal != 0)
      g_signal_add_emission_hook(signal, 0, &OnMessageDisconnected, nullptr, nullptr);
    return true;
  }();
  (void)installed;
}

// libsoup writes the status and headers and then the body with separate sends on a socket with
// TCP_NODELAY: two segments per small answer. Corking the socket while the answer is written
// sends them together; the cork comes off when the request is finished.
void SetCork(SoupServerMessage* message, int on) {
  GSocket* socket = soup_server_message_get_socket(message);
  if (!socket) return;
  setsockopt(g_socket_get_fd(socket), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

void OnRequestFinished(SoupServer*, SoupServerMessage* message, gpointer) {
  SetCork(message, 0);
}

int FirstListenerPort(SoupServer* server) {
  int port = 0;
  GSList* uris = soup_server_get_uris(server);
  if (uris) port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return port;
}

}  // namespace

void HTTPServer::SoupServerUnref::operator()(SoupServer* server) const {
  g_object_unref(server);
}

HTTPServer::HTTPServer() : httpListener(SOUP_SERVER(soup_server_new("raw-paths", TRUE, nullptr))) {
  g_signal_connect(httpListener.get(), "request-finished", G_CALLBACK(&OnRequestFinished), nullptr);
}

HTTPServer::~HTTPServer() {
  StopServer();
  if (handler_added_)
    soup_server_remove_handler(httpListener.get(),
                               registered_path_ == "/" ? nullptr : registered_path_.c_str());
}

void HTTPServer::Configure(const SettingsReader& s) {
  port = s.GetInt("port", port);
  if (port < 0 || port > 65535) s.Fail("port", "must be a TCP port number (0 to 65535)");
  path = s.GetString("path", path);
  if (path.empty() || path.front() != '/') s.Fail("path", "must begin with \"/\"");
  startOnAwake = s.GetBool("startOnAwake", startOnAwake);
  listenAllInterfaces = s.GetBool("listenAllInterfaces", listenAllInterfaces);
  try {
    OnRequest = OnRequestEvent::FromJson(
        s.GetJson("OnRequest", nlohmann::json::value_t::array, nlohmann::json::array()));
  } catch (const std::invalid_argument& e) {
    s.Fail("OnRequest", e.what());
  }
}

int HTTPServer::EffectivePort() const {
  const AppSettings* settings = AppSettings::CurrentOrNull();
  if (settings && settings->Raw().contains("listenPort"))
    return settings->GetInt("listenPort", port);
  return port;
}

std::string HTTPServer::BaseUrl() const {
  int p = isStarted ? bound_port_ : bind_failed_ ? 0 : EffectivePort();
  return "http://localhost:" + std::to_string(p) + "/";
}

std::vector<std::string> HTTPServer::ListeningAddresses() const {
  std::vector<std::string> out;
  GSList* uris = soup_server_get_uris(httpListener.get());
  for (GSList* u = uris; u; u = u->next)
    if (const char* host = g_uri_get_host(static_cast<GUri*>(u->data))) out.emplace_back(host);
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return out;
}

void HTTPServer::Start() {
  StartRoutine(StartStep());
}

void HTTPServer::RegisterPrefix() {
  // Later changes of `port` or `path` do not reach the running listener.
  listen_port_ = EffectivePort();
  registered_path_ = path;
  prefix_ = "http://*:" + std::to_string(listen_port_) + registered_path_;
  if (!handler_added_) {
    soup_server_add_handler(httpListener.get(),
                            registered_path_ == "/" ? nullptr : registered_path_.c_str(),
                            &HTTPServer::OnMessage, this, nullptr);
    handler_added_ = true;
  }
  OnRequest.Bind(engine());
}

Routine HTTPServer::StartStep() {
  RegisterPrefix();
  if (!startOnAwake) co_return;
  std::string ended = co_await StartServer();
  Log::Info("HTTPServer : serving ended: " + ended);
}

bool HTTPServer::Listen(std::string& error) {
  SoupServer* server = httpListener.get();
  GError* failure = nullptr;
  bool ok = false;
  // With port 0 the IPv6 loopback gets the port picked for IPv4, which another program may
  // hold there; pick again a few times.
  for (int attempt = 0; attempt < (listen_port_ == 0 ? 5 : 1) && !ok; ++attempt) {
    g_clear_error(&failure);
    if (listenAllInterfaces) {
      ok = soup_server_listen_all(server, static_cast<guint>(listen_port_),
                                  static_cast<SoupServerListenOptions>(0), &failure);
    } else {
      ok = soup_server_listen_local(server, static_cast<guint>(listen_port_),
                                    static_cast<SoupServerListenOptions>(0), &failure);
      if (!ok && !g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) {
        // No IPv6 loopback on this machine: IPv4 alone. Nobody else can hold [::1] then.
        soup_server_disconnect(server);
        g_clear_error(&failure);
        ok = soup_server_listen_local(server, static_cast<guint>(listen_port_),
                                      SOUP_SERVER_LISTEN_IPV4_ONLY, &failure);
      }
    }
    if (!ok) soup_server_disconnect(server);
  }
  if (!ok) {
    error = failure ? failure->message : "unknown error";
    g_clear_error(&failure);
    return false;
  }
  bound_port_ = FirstListenerPort(server);
  return true;
}

Async<std::string> HTTPServer::StartServer() {
  if (isStarted) return Async<std::string>::Ready("already serving");
  if (!handler_added_) RegisterPrefix();  // called before the component started
  InstallRefusalLog();
  std::string error;
  if (!Listen(error)) {
    Log::Error("HTTPServer : cannot listen on port " + std::to_string(listen_port_) + ": " + error);
    bind_failed_ = true;
    DialogManager::Instance().show(DialogType::InitializeError, kBindErrorCode);
    return Async<std::string>::Ready("cannot listen: " + error);
  }
  isStarted = true;
  bind_failed_ = false;
  ++LiveListeners();
  Log::Info("HTTPServer : listening on " +
            std::string(listenAllInterfaces ? "every interface" : "loopback") + ", " + BaseUrl());
  serving_ = std::make_shared<AsyncState<std::string>>();
  return Async<std::string>(serving_);
}

void HTTPServer::StopServer() {
  if (!isStarted) return;
  soup_server_disconnect(httpListener.get());
  isStarted = false;
  --LiveListeners();
  if (auto serving = std::move(serving_)) serving->Complete("the listener was stopped");
}

void HTTPServer::OnDestroy() {
  StopServer();
}

void HTTPServer::OnMessage(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                           void* self) {
  ListenerContext context(message);
  static_cast<HTTPServer*>(self)->OnRequest.Invoke(context);
  if (context.Paused()) return;
  if (!context.Answered()) {
    // Only a scene without a request handler gets here; libsoup would send no status at all.
    Log::Error("HTTPServer : no subscriber answered " + context.RawTarget());
    context.RespondText(500, "no request handler");
  }
  SetCork(message, 1);
}

}  // namespace tobble
