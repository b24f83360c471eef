#pragma once

#include <string>

#include "route_table.h"

namespace devserver {

// Plain file serving of the content folder: the content server the shell's local server fetches
// from. A path with a ".." segment is refused (400); a directory serves its index.html. Files
// are opened beneath the folder: a path starting with "//" names a file of the folder, and a
// symbolic link is never followed (404), so nothing outside the folder is ever read.
DevResponse ServeContent(const DevRequest& req, const std::string& content_dir);

}  // namespace devserver
