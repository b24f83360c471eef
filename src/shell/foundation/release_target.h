#pragma once

#include <string>

#include "shell/foundation/settings_table.h"

namespace tobble {

enum class ReleaseTarget { develop = 0, stage = 1, release = 2, devcont = 3 };

// The table key of a target: "develop", "stage", "release", "devcont".
std::string ToName(ReleaseTarget target);
// From a name or number as written in a scene; throws std::invalid_argument.
ReleaseTarget ReleaseTargetFromName(const std::string& name);

// The per-target lookup every reader of a per-target setting uses.
inline const std::string& LookupForTarget(Environment& table, ReleaseTarget target) {
  return table.At(ToName(target));
}

}  // namespace tobble
