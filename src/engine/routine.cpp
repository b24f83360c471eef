/*
 * Chooses what runs when a coroutine ends: the routine awaiting it, or, for a root, whoever
 * resumed it.
 */
#include "engine/routine.h"

namespace tobble {

std::coroutine_handle<> Routine::FinalAwaiter::await_suspend(Handle h) noexcept {
  auto& p = h.promise();
  // Checked first because a nested routine shares its root's task, which must not be marked done
  // yet.
  if (p.continuation) return p.continuation;
  if (p.task) {
    p.task->done = true;
    p.task->leaf = {};
  }
  return std::noop_coroutine();
}

}  // namespace tobble
