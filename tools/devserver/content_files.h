#pragma once

#include <string>

#include "route_table.h"

namespace devserver {

// Plain file serving of the content folder: the content server the shell's local server fetches
// from. A path with a ".." segment is refused (400); a directory serves its index.html.
DevResponse ServeContent(const DevRequest& req, const std::string& content_dir);

}  // namespace devserver
