/*
 * Turns a redirect's Location into the absolute URL to ask for next, or nothing when it is empty,
 * unreadable or leads away from the content server. The location is resolved against the URL that
 * redirected, but its origin is compared with `server`, so a chain of hops is held to the same
 * place at every step.
 */
#include "shell/localserver/internal/fetch_redirect.h"

#include <glib.h>

#include <memory>

namespace tobble {
namespace {

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

UriPtr Parse(const std::string& text, GUri* base = nullptr) {
  // Escapes stay as they were sent: a "%2F" in the location does not become a path separator.
  constexpr auto kFlags =
      static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);
  return UriPtr(base ? g_uri_parse_relative(base, text.c_str(), kFlags, nullptr)
                     : g_uri_parse(text.c_str(), kFlags, nullptr));
}

// Scheme, host and port, compared as an origin: case-insensitive names, default ports filled in.
bool SameOrigin(GUri* a, GUri* b) {
  auto text = [](const char* s) { return s ? s : ""; };
  if (g_ascii_strcasecmp(text(g_uri_get_scheme(a)), text(g_uri_get_scheme(b))) != 0) return false;
  if (g_ascii_strcasecmp(text(g_uri_get_host(a)), text(g_uri_get_host(b))) != 0) return false;
  auto port = [](GUri* uri) {
    int p = g_uri_get_port(uri);
    if (p > 0) return p;
    return g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
  };
  return port(a) == port(b);
}

}  // namespace

std::optional<std::string> RedirectWithinOrigin(const std::string& server, const std::string& from,
                                                std::string_view location) {
  if (location.empty()) return std::nullopt;
  UriPtr origin = Parse(server);
  UriPtr base = Parse(from);
  if (!origin || !base) return std::nullopt;
  UriPtr target = Parse(std::string(location), base.get());
  if (!target || !g_uri_get_host(target.get()) || !SameOrigin(origin.get(), target.get()))
    return std::nullopt;
  char* text = g_uri_to_string_partial(target.get(), G_URI_HIDE_FRAGMENT);
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace tobble
