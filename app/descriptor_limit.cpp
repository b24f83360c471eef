#include "descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/log.h"

namespace tobble {
namespace {

std::string Shown(rlim_t value) {
  return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
}

}  // namespace

// The local server fits its connection cap to the limit it finds, so raising it does not let
// the server take more than it needs.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  const rlim_t was = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    Log::Info("App : the descriptor limit stays at " + Shown(was) + ": " + std::strerror(errno));
    return;
  }
  Log::Info("App : descriptor limit raised from " + Shown(was) + " to " + Shown(limit.rlim_max));
}

}  // namespace tobble
