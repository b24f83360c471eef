#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace tobble::testing {

// Clients that hold connections to a loopback port the slow way: each sends the first byte of a
// request head at once and one more every half second, never the whole head. They connect one
// after another on a thread of their own until `count` have connected, and keep dripping until
// the flood is destroyed. A client the server closes is not replaced.
class SlowClientFlood {
 public:
  SlowClientFlood(int port, std::size_t count);
  ~SlowClientFlood();
  SlowClientFlood(const SlowClientFlood&) = delete;
  SlowClientFlood& operator=(const SlowClientFlood&) = delete;

 private:
  void Run(int port, std::size_t count);
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace tobble::testing
