/*
 * Serves a fixed map of pages from a libsoup server on a loopback port. The constructor installs
 * one handler, starts listening and derives the origin from the port it got; the handler then
 * picks a plain, redirected or delayed answer from the prefix of the page's text. The request
 * counts have no lock, so Requests belongs on the thread that runs the main context.
 */
#include "foreign_site.h"

#include <libsoup/soup.h>

#include <memory>
#include <stdexcept>

namespace tobble::testing {

ForeignSite::ForeignSite(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
  server_ = soup_server_new(nullptr, nullptr);
  // The null path makes this the handler for every path. The lambda captures nothing, as a C
  // callback requires, and gets the site through the user data.
  soup_server_add_handler(
      server_, nullptr,
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
        auto* site = static_cast<ForeignSite*>(self);
        // Counted before the lookup, so requests answered with 404 count too.
        ++site->requests_[path];
        auto it = site->pages_.find(path);
        if (it == site->pages_.end()) {
          soup_server_message_set_status(msg, 404, nullptr);
          return;
        }
        if (it->second.rfind("redirect:", 0) == 0) {
          soup_server_message_set_redirect(msg, 302, it->second.c_str() + 9);
          return;
        }
        if (it->second.rfind("slow:", 0) == 0) {
          // Answered a second later, as a far site would.
          soup_server_message_pause(msg);
          struct Later {
            SoupServerMessage* msg;
            std::string html;
          };
          // The timer fires after this handler has returned, so it gets its own reference to the
          // message and its own copy of the HTML, without the 5 characters of "slow:".
          auto* later = new Later{SOUP_SERVER_MESSAGE(g_object_ref(msg)), it->second.substr(5)};
          g_timeout_add_once(
              1000,
              [](gpointer data) {
                std::unique_ptr<Later> l(static_cast<Later*>(data));
                soup_server_message_set_response(l->msg, "text/html", SOUP_MEMORY_COPY,
                                                 l->html.data(), l->html.size());
                soup_server_message_set_status(l->msg, 200, nullptr);
                // Sending resumes here, so body and status must be set before; the reference taken
                // for the timer is dropped last.
                soup_server_message_unpause(l->msg);
                g_object_unref(l->msg);
              },
              later);
          return;
        }
        soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, it->second.data(),
                                         it->second.size());
        soup_server_message_set_status(msg, 200, nullptr);
      },
      this, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port, which is why the origin can only be built after
  // this call.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string why = error ? error->message : "listen failed";
    g_clear_error(&error);
    // The destructor does not run when a constructor throws, so the server is released here.
    g_object_unref(server_);
    throw std::runtime_error("foreign site: " + why);
  }
  GSList* uris = soup_server_get_uris(server_);
  origin_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

int ForeignSite::Requests(const std::string& path) const {
  // Looks up with find because operator[] would add an entry and is not available in a const
  // method.
  auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

ForeignSite::~ForeignSite() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

}  // namespace tobble::testing
