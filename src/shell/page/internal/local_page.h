#pragma once

#include <string>

namespace tobble {

// The address of `path` on the local server ("http://localhost:{port}/{path}"), built from the
// port the listener has bound.
std::string LocalPageUrl(const std::string& path);

}  // namespace tobble
