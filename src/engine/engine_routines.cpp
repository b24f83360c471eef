// The engine's side of routines: starting, stopping, resuming and reaping them.
#include <string>

#include "base/guarded_call.h"
#include "engine/engine.h"
#include "engine/internal/engine_nesting.h"

namespace tobble {
using detail::Nested;

std::shared_ptr<RoutineTask> Engine::StartRoutine(Component& owner, Routine routine) {
  if (!routine.Valid()) return nullptr;
  auto task = std::make_shared<RoutineTask>();
  // Registered before its first step runs, because that step may itself start or stop routines. A
  // routine that ends without waiting comes back already done.
  task->owner = &owner;
  task->leaf = routine.handle();
  routine.handle().promise().task = task;
  // Resume skips a cancelled task, so the body of a routine started on a destroyed owner never
  // runs.
  if (owner.destroyed_) task->cancelled = true;
  routines_.push_back({task, std::move(routine)});
  Resume(task);
  return task;
}

void Engine::StopRoutines(Component& owner) {
  for (auto& r : routines_)
    if (r.task->owner == &owner) r.task->cancelled = true;
  // A routine may stop itself, and destroying a coroutine frame while it runs is undefined; inside
  // a pass the frames therefore stay until a later reap.
  if (in_tick_ == 0) ReapRoutines();
}

size_t Engine::RunningRoutineCount() const {
  size_t n = 0;
  for (auto& r : routines_)
    if (!r.task->done && !r.task->cancelled) ++n;
  return n;
}

void Engine::Resume(const std::shared_ptr<RoutineTask>& task) {
  if (task->cancelled || task->done || !task->leaf) return;
  task->wait = RoutineTask::Wait::None;
  auto leaf = task->leaf;
  {
    Nested resuming(in_tick_);
    leaf.resume();
  }
  if (!task->done) return;
  // Looked up afresh, since the resumed code may have added routines and moved the entries.
  for (auto& r : routines_) {
    if (r.task != task) continue;
    if (auto error = r.root.handle().promise().error)
      LogFailure(std::string("Routine of ") + task->owner->TypeName() + " on '" +
                     task->owner->gameObject().name() + "'",
                 error);
    break;
  }
}

void Engine::ResumeRoutines(bool end_of_frame) {
  std::vector<std::shared_ptr<RoutineTask>> snapshot;
  snapshot.reserve(routines_.size());
  for (auto& r : routines_) snapshot.push_back(r.task);
  const long long frame = time_.frameCount;
  for (auto& t : snapshot) {
    if (t->cancelled || t->done) continue;
    using W = RoutineTask::Wait;
    bool ready = false;
    if (end_of_frame) {
      ready = t->wait == W::EndOfFrame;
    } else if (t->wait == W::NextFrame) {
      ready = t->frame < frame;
    } else if (t->wait == W::Seconds && t->frame < frame) {
      // Counting starts in the frame after the one stamped on the wait: 0.5 seconds stamped in
      // frame 10, with deltaTime 0.25, leaves 0.25 in frame 11 and is ready in frame 12. The tiny
      // tolerance keeps a rounding remainder from costing another frame.
      t->seconds -= time_.deltaTime;
      ready = t->seconds <= 1e-9;
    } else if (t->wait == W::Signal) {
      ready = t->signalled;
    }
    if (ready) Resume(t);
  }
}

void Engine::ReapRoutines() {
  // Move the dying roots out first: destroying a frame can run destructors that start or stop
  // other routines.
  std::vector<Running> dead;
  for (auto it = routines_.begin(); it != routines_.end();) {
    if (it->task->done || it->task->cancelled) {
      dead.push_back(std::move(*it));
      it = routines_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tobble
