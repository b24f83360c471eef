#include "base/guarded_call.h"

#include "base/log.h"

namespace tobble {

void LogFailure(std::string_view where, std::exception_ptr error) noexcept {
  std::string what = "an exception that is not a std::exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  try {
    Log::Error(std::string(where) + " failed: " + what);
  } catch (...) {
    // Out of memory for the line itself: nothing more can be said.
  }
}

}  // namespace tobble
