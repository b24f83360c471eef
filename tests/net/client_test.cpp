// The client that fetches from another server on the listener's own thread, against a real
// listener as that server.
#include "net/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/threading/mutex.h"
#include "net/listener.h"

namespace tobble::testing {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  int status = 0;
  std::int64_t length = -2;
  std::string body;
  std::string error = "never ended";
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    front_ = std::make_unique<listener::Listener>(
        listener::Options{}, [](const listener::Request&, listener::Reply reply) {
          std::move(reply).Send(listener::Response::Empty(204));
        });
    ASSERT_TRUE(front_->Start());
  }
  void TearDown() override {
    front_->Stop();
    if (origin_) origin_->Stop();
  }

  void Origin(listener::Handler handler, listener::Limits limits = {}) {
    listener::Options options;
    options.limits = limits;
    origin_ = std::make_unique<listener::Listener>(options, std::move(handler));
    ASSERT_TRUE(origin_->Start());
  }
  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(origin_->port()) + target;
  }

  // Starts a GET on the front listener's client; the future has what came of it.
  std::future<Outcome> Start(const std::string& url, std::chrono::milliseconds timeout = 10s) {
    auto outcome = std::make_shared<Outcome>();
    auto done = std::make_shared<std::promise<Outcome>>();
    auto io = std::make_shared<std::thread::id>();
    listener::Fetch fetch;
    fetch.url = url;
    fetch.timeout = timeout;
    fetch.onHead = [outcome](const listener::FetchHead& head) {
      outcome->status = head.status;
      outcome->length = head.length;
      return true;
    };
    fetch.onPiece = [outcome](std::span<const std::uint8_t> piece) {
      outcome->body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      return true;
    };
    fetch.onEnd = [outcome, done](const std::string& error) {
      outcome->error = error;
      done->set_value(*outcome);
    };
    auto result = done->get_future();
    transfers_.push_back(front_->client().Get(std::move(fetch)));
    EXPECT_NE(transfers_.back(), nullptr);
    return result;
  }
  Outcome Fetch(const std::string& url) {
    auto future = Start(url);
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }

  std::unique_ptr<listener::Listener> front_;
  std::unique_ptr<listener::Listener> origin_;
  std::vector<std::shared_ptr<listener::FetchTransfer>> transfers_;
};

// Bodies of a known length, of none announced (chunked) and empty ones all come whole; the
// connection is kept and used again, also after the server closed it while it was idle.
TEST_F(ClientTest, BodiesComeWholeOnKeptConnectionsAndAClosedOneIsReplaced) {
  Origin(
      [&](const listener::Request& request, listener::Reply reply) {
        const std::string target(request.target);
        if (target == "/empty") return std::move(reply).Send(listener::Response::Empty(200));
        if (target == "/missing")
          return std::move(reply).Send(listener::Response::Text(404, "Not Found"));
        std::move(reply).Send(listener::Response::Text(200, std::string(300'000, 'x') + target));
      },
      [] {
        listener::Limits limits;
        limits.idleTimeout = 300ms;
        return limits;
      }());
  for (int round = 0; round < 3; ++round) {
    const Outcome big = Fetch(Url("/big?" + std::to_string(round)));
    EXPECT_EQ(big.error, "");
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.length, 300'000 + 6);
    EXPECT_EQ(big.body, std::string(300'000, 'x') + "/big?" + std::to_string(round));
  }
  const Outcome empty = Fetch(Url("/empty"));
  EXPECT_EQ(empty.error, "");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  const Outcome missing = Fetch(Url("/missing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not Found");
  EXPECT_EQ(origin_->Connections(), 1u) << "one connection carried every request";

  // The origin drops the idle connection; the next request goes on a new one, unharmed.
  for (int i = 0; i < 100 && origin_->Connections() > 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(origin_->Connections(), 0u);
  const Outcome after = Fetch(Url("/big?after"));
  EXPECT_EQ(after.error, "");
  EXPECT_EQ(after.body.size(), 300'000u + 10);
}

// Many transfers at once share at most kConnectionsPerHost connections; the rest wait their
// turn and all complete.
TEST_F(ClientTest, TransfersBeyondTheConnectionCapWaitForAConnection) {
  Mutex mutex;
  std::vector<listener::Reply> held;
  std::size_t most = 0;
  Origin([&](const listener::Request&, listener::Reply reply) {
    MutexLock lock(mutex);
    held.push_back(std::move(reply));
    most = std::max(most, held.size());
  });
  std::vector<std::future<Outcome>> outcomes;
  for (int i = 0; i < 40; ++i) outcomes.push_back(Start(Url("/f" + std::to_string(i))));
  auto answer_held = [&] {
    MutexLock lock(mutex);
    for (auto& reply : held) std::move(reply).Send(listener::Response::Text(200, "ok"));
    held.clear();
  };
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(10ms);
    {
      MutexLock lock(mutex);
      if (held.size() == static_cast<std::size_t>(listener::Client::kConnectionsPerHost)) break;
    }
  }
  {
    MutexLock lock(mutex);
    EXPECT_EQ(held.size(), static_cast<std::size_t>(listener::Client::kConnectionsPerHost));
  }
  // Answered in waves until all forty are through.
  int done = 0;
  for (int i = 0; i < 1000 && done < 40; ++i) {
    answer_held();
    done = static_cast<int>(std::count_if(outcomes.begin(), outcomes.end(), [](auto& f) {
      return f.wait_for(0s) == std::future_status::ready;
    }));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(done, 40);
  for (auto& f : outcomes) {
    const Outcome o = f.get();
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.body, "ok");
  }
  MutexLock lock(mutex);
  EXPECT_EQ(most, static_cast<std::size_t>(listener::Client::kConnectionsPerHost));
}

// An exchange that does not end in time, a server that is not there, a URL of another kind and
// a listener that stops each end the transfer with the reason.
TEST_F(ClientTest, TransfersThatCannotCompleteEndWithTheReason) {
  Mutex mutex;
  std::vector<listener::Reply> held;
  Origin([&](const listener::Request&, listener::Reply reply) {
    MutexLock lock(mutex);
    held.push_back(std::move(reply));
  });
  auto slow = Start(Url("/slow"), 200ms);
  ASSERT_EQ(slow.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(slow.get().error, "no complete answer within 0.2 s");

  listener::Listener gone({}, [](const listener::Request&, listener::Reply) {});
  ASSERT_TRUE(gone.Start());
  const int closed_port = gone.port();
  gone.Stop();
  EXPECT_NE(Fetch("http://127.0.0.1:" + std::to_string(closed_port) + "/x").error, "");
  EXPECT_EQ(Fetch("http://127.0.0.1:99999/x").error, "invalid URL: http://127.0.0.1:99999/x");
  EXPECT_FALSE(listener::Client::Handles("https://127.0.0.1/x"));
  EXPECT_TRUE(listener::Client::Handles("HTTP://127.0.0.1/x"));

  auto stopped = Start(Url("/held"));
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(10ms);
    MutexLock lock(mutex);
    if (held.size() == 2) break;
  }
  front_->Stop();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stopped.get().error, "the local server stopped");
  EXPECT_EQ(front_->client().Get({}), nullptr) << "a stopped listener starts nothing";
}

}  // namespace
}  // namespace tobble::testing
