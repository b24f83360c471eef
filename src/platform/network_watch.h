#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "base/threading/mutex.h"

namespace tobble {

// Network reachability that never waits on the main thread. Making GIO's network monitor can
// wait on D-Bus (NetworkManager's service, a portal), so it is made and kept on a thread of its
// own with a main context of its own; the main thread reads the latest answer.
class NetworkWatch {
 public:
  // The process's watch; the first call starts its thread.
  static NetworkWatch& Shared();

  // The latest answer; true until the monitor has given one (the requests themselves then
  // tell whether the servers can be reached).
  bool Available() const;
  bool Answered() const { return answered_.load(); }
  // Ends the thread. A thread still waiting to make the monitor is left behind (detached),
  // so stopping never waits on D-Bus either.
  void Stop();
  ~NetworkWatch();

 private:
  NetworkWatch();
  void Main();

  struct Loop;
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
  std::atomic<bool> answered_{false};
  std::atomic<bool> available_{true};
  Mutex mutex_;
};

}  // namespace tobble
