#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace tobble {

// One piece of blocking work (file copies, hashing, unpacking) on a thread of its own, so the
// main thread's frames keep ticking: a routine polls Done() once a frame and then takes the
// value. Dropping the job before it is done asks the work to stop (the flag it is given) and
// waits for it, so nothing it touches outlives its owner.
//
//   BackgroundJob<int> job([](const std::atomic<bool>& stop) { return Count(stop); });
//   while (!job.Done()) co_await NextFrame{};
//   int n = job.Take();
template <typename T>
class BackgroundJob {
 public:
  explicit BackgroundJob(std::function<T(const std::atomic<bool>& stop)> work)
      : thread_([this, work = std::move(work)] {
          try {
            value_ = work(stop_);
          } catch (...) {
            error_ = std::current_exception();
          }
          done_.store(true, std::memory_order_release);
        }) {}
  ~BackgroundJob() {
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
  }
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  bool Done() const { return done_.load(std::memory_order_acquire); }
  // Once Done(): the work's value, or what it threw, thrown here.
  T Take() {
    if (error_) std::rethrow_exception(error_);
    return std::move(value_);
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  T value_{};
  std::exception_ptr error_;
  std::thread thread_;  // last: it starts once the rest is built
};

}  // namespace tobble
