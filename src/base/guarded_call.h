#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tobble {

// Writes the one error line of a failure caught at a boundary: "<where> failed: <what>".
void LogFailure(std::string_view where, std::exception_ptr error) noexcept;

// Runs `call` at a boundary nothing may cross: a component hook, a callback from GLib or WebKit,
// a job on a worker thread. Whatever it throws is logged by LogFailure and stops here. `where`
// names the place: text, or a function that makes the text (only called on failure). Returns
// whether `call` returned normally.
template <typename Where, typename F>
bool GuardedCall(const Where& where, F&& call) noexcept {
  try {
    std::forward<F>(call)();
    return true;
  } catch (...) {
    if constexpr (std::is_invocable_v<const Where&>)
      LogFailure(where(), std::current_exception());
    else
      LogFailure(where, std::current_exception());
    return false;
  }
}

}  // namespace tobble
