#include "shell/foundation/boot_report.h"

#include <glib.h>

#include <cstdio>

#include "engine/engine.h"

namespace tobble {
namespace {
std::vector<BootReport::Step>& Store() {
  static std::vector<BootReport::Step> steps;
  return steps;
}
// Process start: the first use of the report counts from main()'s start closely enough; the
// monotonic clock's origin is fixed for the process.
gint64 Origin() {
  static const gint64 origin = g_get_monotonic_time();
  return origin;
}
[[maybe_unused]] const gint64 kOriginAtLoad = Origin();
}  // namespace

void BootReport::Mark(const std::string& name) {
  auto* engine = Engine::CurrentOrNull();
  Store().push_back(
      {name, (g_get_monotonic_time() - Origin()) / 1e6, engine ? engine->time().frameCount : 0});
}

const std::vector<BootReport::Step>& BootReport::Steps() {
  return Store();
}

bool BootReport::Has(const std::string& name) {
  for (auto& s : Store())
    if (s.name == name) return true;
  return false;
}

void BootReport::Clear() {
  Store().clear();
}

std::string BootReport::Format() {
  std::string out = "Boot report\n  time (s)   step (s)  frame  step\n";
  double previous = 0;
  char line[256];
  for (auto& s : Store()) {
    std::snprintf(line, sizeof line, "  %8.3f  %8.3f  %5lld  %s\n", s.seconds, s.seconds - previous,
                  s.frames, s.name.c_str());
    out += line;
    previous = s.seconds;
  }
  return out;
}

}  // namespace tobble
