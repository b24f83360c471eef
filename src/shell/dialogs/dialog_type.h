#pragma once

#include <cstdint>

namespace tobble {

// The kinds of system dialog; the numbers are part of the contract with every caller.
enum class DialogType : std::int32_t {
  Network = 0,
  Version = 1,
  Maintenance = 2,
  NewLogin = 3,
  WebView = 4,
  InitializeError = 5,
};

}  // namespace tobble
