/*
 * Decides which links leave the app. OpenPageLink takes the scheme, compares it with a fixed list,
 * checks the rest of the address and then calls the system; a refusal at any step is logged and
 * returns false.
 */
#include "shell/page/internal/page_links.h"

#include <glib.h>

#include <algorithm>

#include "base/log.h"
#include "platform/device.h"
#include "platform/webview/page_notes.h"

namespace tobble {

std::string LinkScheme(const std::string& url) {
  // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":", from the first character on.
  std::string scheme;
  for (char c : url) {
    if (c == ':') return scheme;
    const bool letter = g_ascii_isalpha(c);
    // The first character must be a letter. "hp/index.html" fails at the slash, so a relative path
    // has no scheme.
    if (!letter && (scheme.empty() || !(g_ascii_isdigit(c) || c == '+' || c == '-' || c == '.')))
      return {};
    scheme += g_ascii_tolower(c);
  }
  return {};
}

bool IsPageLinkScheme(const std::string& scheme) {
  for (const char* allowed : {"http", "https", "mailto", "appstream", "market"})
    if (scheme == allowed) return true;
  return false;
}

bool OpenPageLink(const std::string& url) {
  const std::string scheme = LinkScheme(url);
  const std::string shown = OneLine(url, 200);
  if (scheme.empty()) {
    Log::Info("Link refused: no scheme in " + shown);
    return false;
  }
  if (!IsPageLinkScheme(scheme)) {
    Log::Info("Link refused: the scheme \"" + scheme + "\" is not one a page may open (" + shown +
              ")");
    return false;
  }
  // Spaces and control characters belong to no address; some handlers would split on them.
  const bool plain = std::none_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
  });
  if (!plain || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    Log::Info("Link refused: not a valid " + scheme + " address: " + shown);
    return false;
  }
  Device::Current().OpenURL(url);
  return true;
}

}  // namespace tobble
