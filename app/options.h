#pragma once

#include <string>
#include <vector>

#include "platform/app_options.h"

namespace tobble {

// Parses argv; throws ConfigError with a one-line message on a bad or unknown flag.
AppOptions ParseOptions(const std::vector<std::string>& args);
std::string UsageText();

}  // namespace tobble
