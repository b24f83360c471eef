#include "engine/frame_loop.h"

#include <algorithm>

#include "engine/engine.h"

namespace tobble {

FrameLoop::FrameLoop(Engine& engine) : engine_(engine) {
  loop_ = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
}

FrameLoop::~FrameLoop() {
  if (source_) g_source_remove(source_);
  g_main_loop_unref(loop_);
}

void FrameLoop::Arm() {
  if (source_) g_source_remove(source_);
  armed_rate_ = std::clamp(engine_.time().targetFrameRate, 1, 240);
  source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, 1000 / armed_rate_, &FrameLoop::OnTimer, this,
                               nullptr);
}

gboolean FrameLoop::OnTimer(gpointer self) {
  auto* loop = static_cast<FrameLoop*>(self);
  gint64 now = g_get_monotonic_time();
  // A stalled frame (a debugger, a long unzip) counts as at most a third of a second.
  double dt = std::min((now - loop->last_) / 1e6, 1.0 / 3);
  loop->last_ = now;
  loop->engine_.Tick(dt);
  if (loop->after_frame_) loop->after_frame_();
  if (loop->engine_.quitRequested()) {
    loop->source_ = 0;
    g_main_loop_quit(loop->loop_);
    return G_SOURCE_REMOVE;
  }
  if (loop->engine_.time().targetFrameRate != loop->armed_rate_) {
    loop->source_ = 0;
    loop->Arm();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void FrameLoop::Run() {
  last_ = g_get_monotonic_time();
  Arm();
  g_main_loop_run(loop_);
}

void FrameLoop::Stop() {
  g_main_loop_quit(loop_);
}

}  // namespace tobble
