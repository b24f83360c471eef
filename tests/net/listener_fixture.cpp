/*
 * Polls the connection count until it is zero or the time runs out.
 */
#include "listener_fixture.h"

#include <chrono>

namespace tobble::testing {

bool ListenerFixture::Drained(double timeout_s) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (server_->Connections() > 0) {
    // Checked only after the count, so even a zero timeout succeeds when nothing is open.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tobble::testing
