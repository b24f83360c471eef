#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "route_table.h"

namespace devserver {

// Fills the path and query of `req` from the request target as received. The path is
// percent-decoded; the query's names and values are decoded as a form ('+' is a space). Fails
// with the reason when the target names no path: not starting with "/", a broken escape, an
// escaped "/" or NUL, or a ".." segment (after decoding, so "%2e%2e" counts).
tobble::Status ParseTarget(std::string_view target, DevRequest* req);

}  // namespace devserver
