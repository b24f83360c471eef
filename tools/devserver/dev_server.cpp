#include "dev_server.h"

#include <iostream>
#include <stdexcept>

#include "content_files.h"
#include "route_table.h"

namespace devserver {
namespace {

template <typename T>
struct GObjectPtr {
  T* p;
  explicit GObjectPtr(T* ptr) : p(ptr) {}
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
};

using GCharPtr = std::unique_ptr<char, decltype(&g_free)>;

GInetAddress* PeerAddress(SoupServerMessage* msg) {
  GSocketAddress* addr = soup_server_message_get_remote_address(msg);
  if (!addr || !G_IS_INET_SOCKET_ADDRESS(addr)) return nullptr;
  return g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(addr));
}

std::string PeerText(GInetAddress* inet) {
  if (!inet) return "-";
  GCharPtr text(g_inet_address_to_string(inet), &g_free);
  return text.get();
}

// Once the status line, the headers and the short body are on the wire, take the connection
// from the server and close it.
void CutAfterBody(SoupServerMessage* msg, gpointer) {
  GIOStream* stream = soup_server_message_steal_connection(msg);
  if (!stream) return;
  g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
}

void Send(SoupServerMessage* msg, const DevResponse& r, SlowAnswers& slow) {
  if (r.hang) return slow.Hang(msg);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_server_message_set_status(msg, r.status, nullptr);
  if (r.trickle) return slow.Trickle(msg, r.contentType, r.body);
  soup_server_message_set_response(msg, r.contentType.c_str(), SOUP_MEMORY_COPY, r.body.data(),
                                   r.body.size());
  if (r.cut) {
    // Promise more than is sent, then drop the connection once what there is has been written.
    soup_message_headers_set_content_length(headers, static_cast<goffset>(r.body.size()) + 64);
    g_signal_connect(msg, r.body.empty() ? "wrote-headers" : "wrote-body-data",
                     G_CALLBACK(CutAfterBody), nullptr);
  }
}

}  // namespace

void DevServer::Unref::operator()(SoupServer* s) const {
  soup_server_disconnect(s);
  g_object_unref(s);
}

DevServer::DevServer(ServerOptions options, DevState state)
    : options_(std::move(options)), state_(std::move(state)), db_(options_.db) {}

DevServer::~DevServer() = default;

void DevServer::Listen() {
  server_.reset(
      SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "tobble-devserver ", nullptr)));
  soup_server_add_handler(server_.get(), nullptr, &DevServer::OnRequest, this, nullptr);
  GObjectPtr<GInetAddress> address(g_inet_address_new_from_string(options_.listen.c_str()));
  if (!address.p)
    throw std::runtime_error("--listen needs an IP address, not '" + options_.listen + "'");
  GObjectPtr<GSocketAddress> socket_address(g_inet_socket_address_new(address.p, options_.port));
  GError* error = nullptr;
  if (!soup_server_listen(server_.get(), socket_address.p, static_cast<SoupServerListenOptions>(0),
                          &error)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot listen on " + options_.listen + " port " +
                             std::to_string(options_.port) + ": " + message);
  }
  GSList* uris = soup_server_get_uris(server_.get());
  port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : options_.port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

std::string DevServer::url() const {
  bool v6 = options_.listen.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + options_.listen + "]" : options_.listen) + ":" +
         std::to_string(port_);
}

void DevServer::OnRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                          gpointer self) {
  static_cast<DevServer*>(self)->Handle(msg, path, query);
}

void DevServer::Handle(SoupServerMessage* msg, const char* raw_path, GHashTable* query) {
  DevRequest req;
  req.method = soup_server_message_get_method(msg);
  GInetAddress* peer = PeerAddress(msg);
  req.fromLoopback = peer && g_inet_address_get_is_loopback(peer);
  GUri* uri = soup_server_message_get_uri(msg);
  const char* raw_query = g_uri_get_query(uri);
  std::string target = std::string(raw_path) + (raw_query ? std::string("?") + raw_query : "");

  DevResponse response;
  // Escaped slashes and NULs are refused along with broken escapes.
  GCharPtr decoded(g_uri_unescape_string(raw_path, "/"), &g_free);
  if (!decoded) {
    response = DevResponse::Text(400, "malformed path");
  } else {
    req.path = decoded.get();
    if (query) {
      GHashTableIter it;
      gpointer key, value;
      g_hash_table_iter_init(&it, query);
      while (g_hash_table_iter_next(&it, &key, &value))
        req.query[static_cast<const char*>(key)] = value ? static_cast<const char*>(value) : "";
    }
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* n, const char* v, gpointer out) {
          static_cast<DevRequest*>(out)->headers.emplace_back(n, v);
        },
        &req);
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (body && body->length) req.body.assign(body->data, body->length);

    if (req.path.rfind("/admin/", 0) != 0) {
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [name, value] : req.headers) headers.push_back({name, value});
      state_.Remember({{"method", req.method}, {"target", target}, {"headers", headers}});
    }
    DevContext ctx{state_, db_, options_.content};
    bool path_known = false;
    try {
      if (const Route* route = RouteTable::Global().Match(req.method, req.path, &path_known))
        response = route->handler(req, ctx);
      else if (path_known)
        response = DevResponse::Text(405, "method not allowed");
      else
        response = ServeContent(req, options_.content);
    } catch (const std::exception& e) {
      response = DevResponse::Text(500, e.what());
    }
  }
  if (req.method == "HEAD") response.body.clear();
  // Long targets are shortened so one request stays one readable line.
  std::string shown = target.size() > 200 ? target.substr(0, 200) + "..." : target;
  std::cerr << PeerText(peer) << ' ' << req.method << ' ' << shown << ' ' << response.status << ' '
            << response.body.size() << (response.cut ? " cut" : "")
            << (response.hang ? " hang" : "") << (response.trickle ? " trickle" : "") << std::endl;
  Send(msg, response, slow_);
}

}  // namespace devserver
