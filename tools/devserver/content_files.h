#pragma once

#include <string>

#include "route_table.h"

namespace devserver {

// Plain file serving of the content folder: the content server the shell's local server fetches
// from. A path with a ".." segment is refused (400); a directory serves its index.html. Files
// are opened beneath the folder: a path starting with "//" names a file of the folder, and a
// symbolic link is never followed (404), so nothing outside the folder is ever read. Each file
// carries an ETag and Last-Modified; If-None-Match (else If-Modified-Since) that still matches
// gets 304.
DevResponse ServeContent(const DevRequest& req, const std::string& content_dir);

}  // namespace devserver
