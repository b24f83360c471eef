#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/files/beneath.h"

namespace tobble::testing {

// The local server's port for one test, the same at every start within it, as an installed
// shell's port is: a reload, a restart or a second process of the test binds the port the start
// before it used, so a listener that cannot bind again fails the test. The number comes from
// the test's name, below the range the kernel hands out for port 0 (no outgoing connection or
// ephemeral listener takes it), and the next one is tried while it is taken. It is held for the
// object's life by a socket that is bound, never listening, and marked SO_REUSEADDR: other tests
// (in any process, on any build) skip it, while the shell's listener, which binds with
// SO_REUSEADDR, can listen there. The holding sockets are close-on-exec.
class TestPort {
 public:
  // From the running test's full name (suite, test and parameter).
  TestPort();
  // From `key`, outside a test or for a second port within one.
  explicit TestPort(std::string_view key);
  TestPort(const TestPort&) = delete;
  TestPort& operator=(const TestPort&) = delete;

  int port() const { return port_; }

 private:
  int port_ = 0;
  std::vector<UniqueFd> held_;  // one per loopback address (127.0.0.1, and ::1 where it exists)
};

// The full name of the running test ("Suite.Test/Param"), or "" outside one.
std::string RunningTestName();

}  // namespace tobble::testing
