#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/threading/mutex.h"
#include "net/listener.h"
#include "raw_client.h"

namespace tobble::testing {

// A listener on an ephemeral loopback port whose log lines are kept.
class ListenerFixture : public ::testing::Test {
 protected:
  using Handler = listener::Handler;

  void Serve(Handler handler, listener::Limits limits = {},
             std::vector<std::string> addresses = listener::Options::Loopback()) {
    listener::Options options;
    options.limits = limits;
    options.addresses = std::move(addresses);
    options.log = [this](std::string_view line) {
      MutexLock lock(mutex_);
      lines_.emplace_back(line);
    };
    server_ = std::make_unique<listener::Listener>(options, std::move(handler));
    Status started = server_->Start();
    ASSERT_TRUE(started) << started.error();
  }
  // Answers every request with "saw <target>"; the targets and handler threads are kept.
  Handler Echo() {
    return [this](const listener::Request& request, listener::Reply reply) {
      {
        MutexLock lock(mutex_);
        targets_.emplace_back(request.target);
        threads_.push_back(std::this_thread::get_id());
      }
      std::move(reply).Send(listener::Response::Text(200, "saw " + std::string(request.target)));
    };
  }
  int port() const { return server_->port(); }
  int LogCount(const std::string& text) const {
    MutexLock lock(mutex_);
    int n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> Targets() const {
    MutexLock lock(mutex_);
    return targets_;
  }
  std::vector<std::thread::id> Threads() const {
    MutexLock lock(mutex_);
    return threads_;
  }
  // Waits until the listener holds no connection (it closes them on its own thread).
  bool Drained(double timeout_s = 10) const;

  void TearDown() override {
    if (server_) server_->Stop();
  }

  std::unique_ptr<listener::Listener> server_;
  mutable Mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> targets_;
  std::vector<std::thread::id> threads_;
};

}  // namespace tobble::testing
