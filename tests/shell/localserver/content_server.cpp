/*
 * Answers HTTP requests on loopback from bodies and statuses put in beforehand, and counts the
 * requests. A request is counted first, then either answered from the table or, if its path is on
 * hold, paused and kept in a list until the path is released. Callbacks run in the main context
 * the server was created in and the maps have no lock, so that context has to run for requests to
 * be seen.
 */
#include "content_server.h"

#include <libsoup/soup.h>

#include <stdexcept>

namespace tobble::testing {

ContentServer::ContentServer() {
  // Raw paths, like a plain file server that sees what the client sent.
  server_ = SOUP_SERVER(soup_server_new("raw-paths", TRUE, nullptr));
  soup_server_add_handler(server_, nullptr, reinterpret_cast<SoupServerCallback>(&OnRequest), this,
                          nullptr);
  GError* error = nullptr;
  // Port 0 lets the system pick a free port, which is read back from the server's URI below.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("content server: " + message);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

ContentServer::~ContentServer() {
  for (auto& [path, messages] : held_)
    for (auto* m : messages) g_object_unref(m);
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string ContentServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void ContentServer::Put(const std::string& path, const std::string& body, int status) {
  entries_[path] = {body, status};
}

void ContentServer::Hold(const std::string& path) {
  holding_[path] = true;
}

void ContentServer::Release(const std::string& path) {
  holding_[path] = false;
  // The list is taken out first, so Held is 0 while the answers go out. They use the entry as it
  // stands now, not as it was when the request came.
  auto messages = std::move(held_[path]);
  held_.erase(path);
  for (auto* m : messages) {
    Answer(m, path);
    soup_server_message_unpause(m);
    g_object_unref(m);
  }
}

int ContentServer::Hits(const std::string& path) const {
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

int ContentServer::Held(const std::string& path) const {
  auto it = held_.find(path);
  return it == held_.end() ? 0 : static_cast<int>(it->second.size());
}

int ContentServer::TotalHits() const {
  int total = 0;
  for (auto& [p, n] : hits_) total += n;
  return total;
}

void ContentServer::OnRequest(SoupServer*, SoupServerMessage* msg, const char* path, void*,
                              void* self) {
  auto* server = static_cast<ContentServer*>(self);
  std::string p = path;
  // Counted before the hold and the lookup, so held requests and 404s are hits too.
  ++server->hits_[p];
  if (server->holding_[p]) {
    // The extra reference keeps the paused message alive until Release or the destructor drops it.
    server->held_[p].push_back(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
    soup_server_message_pause(msg);
    return;
  }
  server->Answer(msg, p);
}

void ContentServer::Answer(SoupServerMessage* msg, const std::string& path) {
  auto it = entries_.find(path);
  if (it == entries_.end()) {
    soup_server_message_set_status(msg, 404, nullptr);
    return;
  }
  soup_server_message_set_status(msg, static_cast<guint>(it->second.status), nullptr);
  soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY,
                                   it->second.body.data(), it->second.body.size());
}

}  // namespace tobble::testing
