#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tobble {

class Component;

// What a suspended routine waits for. One per started (root) routine: nested routines run
// inside their root's task, so only the innermost one is ever suspended.
struct RoutineTask {
  enum class Wait { None, NextFrame, EndOfFrame, Seconds, Signal };

  Component* owner = nullptr;
  std::coroutine_handle<> leaf;  // the innermost suspended coroutine
  Wait wait = Wait::None;
  long long frame = 0;  // the frame in which the wait began
  double seconds = 0;   // scaled seconds still to wait
  bool signalled = false;
  bool done = false;
  bool cancelled = false;
};

// A stepwise routine: a C++20 coroutine resumed by the engine's frame loop.
// It starts suspended; Component::StartRoutine runs it up to its first wait, and a routine that
// awaits another runs that one to its end first. Destroying the owner destroys the frames.
class Routine {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(Handle h) noexcept;
    void await_resume() noexcept {}
  };

  struct promise_type {
    std::shared_ptr<RoutineTask> task;
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }
  };

  Routine() = default;
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { Reset(); }

  bool Valid() const { return static_cast<bool>(handle_); }
  bool Done() const { return !handle_ || handle_.done(); }
  Handle handle() const { return handle_; }

  // Awaiting a routine runs it as a nested step of the awaiting one.
  struct NestedAwaiter {
    Handle child;
    bool await_ready() const noexcept { return !child || child.done(); }
    std::coroutine_handle<> await_suspend(Handle parent) noexcept {
      child.promise().task = parent.promise().task;
      child.promise().continuation = parent;
      return child;
    }
    void await_resume() const {
      if (child && child.promise().error) std::rethrow_exception(child.promise().error);
    }
  };
  NestedAwaiter operator co_await() const& noexcept { return {handle_}; }
  NestedAwaiter operator co_await() const&& noexcept { return {handle_}; }

 private:
  explicit Routine(Handle h) : handle_(h) {}
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

// Helpers for the awaiters: the engine keeps the frame count and scaled frame time.
long long CurrentFrameForRoutines();

// Wait until the next frame's routine step.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept {
    auto& t = *h.promise().task;
    t.leaf = h;
    t.wait = RoutineTask::Wait::NextFrame;
    t.frame = CurrentFrameForRoutines();
  }
  void await_resume() const noexcept {}
};

// Wait until the end of the current frame (after every update and routine step).
struct EndOfFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept {
    auto& t = *h.promise().task;
    t.leaf = h;
    t.wait = RoutineTask::Wait::EndOfFrame;
    t.frame = CurrentFrameForRoutines();
  }
  void await_resume() const noexcept {}
};

// Wait for `seconds` of scaled frame time, counted from the next frame on.
struct WaitSeconds {
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept {
    auto& t = *h.promise().task;
    t.leaf = h;
    t.wait = RoutineTask::Wait::Seconds;
    t.seconds = seconds;
    t.frame = CurrentFrameForRoutines();
  }
  void await_resume() const noexcept {}
};

// The shared state of an asynchronous operation that a routine can await. The operation
// completes it (on the main thread) with Complete(); the awaiting routine resumes in the next
// routine step. Destroying the waiting routine first is safe: the task is held weakly.
template <typename T>
class AsyncState {
 public:
  bool Done() const { return value_.has_value(); }
  const T& Value() const { return *value_; }
  T& Value() { return *value_; }

  void Complete(T value) {
    value_ = std::move(value);
    if (auto task = waiter_.lock()) task->signalled = true;
    waiter_.reset();
  }
  void SetWaiter(const std::shared_ptr<RoutineTask>& task) { waiter_ = task; }

 private:
  std::optional<T> value_;
  std::weak_ptr<RoutineTask> waiter_;
};

// An asynchronous operation handle: `T result = co_await op;`.
template <typename T>
class Async {
 public:
  Async() : state_(std::make_shared<AsyncState<T>>()) {}
  explicit Async(std::shared_ptr<AsyncState<T>> state) : state_(std::move(state)) {}

  static Async Ready(T value) {
    Async a;
    a.state_->Complete(std::move(value));
    return a;
  }

  bool Done() const { return state_->Done(); }
  const T& Value() const { return state_->Value(); }
  const std::shared_ptr<AsyncState<T>>& state() const { return state_; }

  bool await_ready() const noexcept { return state_->Done(); }
  void await_suspend(Routine::Handle h) const {
    auto& task = h.promise().task;
    task->leaf = h;
    task->wait = RoutineTask::Wait::Signal;
    task->signalled = false;
    task->frame = CurrentFrameForRoutines();
    state_->SetWaiter(task);
  }
  T await_resume() const { return state_->Value(); }

 private:
  std::shared_ptr<AsyncState<T>> state_;
};

}  // namespace tobble
