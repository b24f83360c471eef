/*
 * One thread opens all the connections and feeds them in turn, with sent running parallel to
 * clients. The destructor sets done_ and joins, so it returns only once the loop has noticed the
 * flag.
 */
#include "slow_flood.h"

#include <chrono>
#include <string>
#include <vector>

#include "raw_client.h"

namespace tobble::testing {

SlowClientFlood::SlowClientFlood(int port, std::size_t count)
    : thread_([this, port, count] { Run(port, count); }) {}

SlowClientFlood::~SlowClientFlood() {
  done_ = true;
  thread_.join();
}

void SlowClientFlood::Run(int port, std::size_t count) {
  using Clock = std::chrono::steady_clock;
  const std::string head = Get("/", true);
  std::vector<RawClient> clients;
  std::vector<std::size_t> sent;  // bytes of the head sent; head.size(): given up
  auto last_drip = Clock::now();
  while (!done_) {
    if (clients.size() < count) {
      clients.emplace_back(port);
      sent.push_back(clients.back().Send(head.substr(0, 1)) ? 1 : head.size());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (Clock::now() - last_drip < std::chrono::milliseconds(500)) continue;
    last_drip = Clock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      // The head is 35 bytes, so a client stops at 34 after 33 drips and then just stays
      // connected. One given up stands at 35 and is skipped by the same test.
      if (sent[i] + 1 >= head.size()) continue;  // the last byte is never sent
      if (clients[i].Send(head.substr(sent[i], 1)))
        ++sent[i];
      else
        sent[i] = head.size();  // closed to make room
    }
  }
}

}  // namespace tobble::testing
