#pragma once

#include <string>

namespace tobble {

// The scheme of `url` in lower case ("https"), or "" when it does not start with one.
std::string LinkScheme(const std::string& url);
// The schemes a page's links may open: web pages, mail and the store (appstream, market).
bool IsPageLinkScheme(const std::string& scheme);

// Hands `url` to the system (Device::OpenURL) when its scheme is one a page may open and it is
// a valid address; otherwise one log line names the scheme and nothing opens. True when handed
// on; the system logs a link it cannot open with its reason.
bool OpenPageLink(const std::string& url);

}  // namespace tobble
