#include "engine/frame_loop.h"

#include <algorithm>

#include "base/guarded_call.h"
#include "engine/engine.h"

namespace tobble {

FrameLoop::FrameLoop(Engine& engine) : engine_(engine) {
  loop_ = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
}

FrameLoop::~FrameLoop() {
  RemoveTimer();
  if (first_)
    if (GSource* s = g_main_context_find_source_by_id(g_main_loop_get_context(loop_), first_))
      g_source_destroy(s);
  g_main_loop_unref(loop_);
}

void FrameLoop::RemoveTimer() {
  if (!source_) return;
  if (GSource* s = g_main_context_find_source_by_id(g_main_loop_get_context(loop_), source_))
    g_source_destroy(s);
  source_ = 0;
}

void FrameLoop::Arm() {
  RemoveTimer();
  armed_rate_ = std::clamp(engine_.time().targetFrameRate, 1, 240);
  // On the context the loop runs, which need not be the global default one.
  GSource* source = g_timeout_source_new(1000 / armed_rate_);
  g_source_set_callback(source, &FrameLoop::OnTimer, this, nullptr);
  source_ = g_source_attach(source, g_main_loop_get_context(loop_));
  g_source_unref(source);
}

bool FrameLoop::Frame() {
  gint64 now = g_get_monotonic_time();
  // A stalled frame (a debugger, a long unzip) counts as at most a third of a second.
  double dt = std::min((now - last_) / 1e6, 1.0 / 3);
  last_ = now;
  // A frame runs inside this GLib callback: nothing it throws may escape into GLib.
  GuardedCall("frame", [&] {
    engine_.Tick(dt);
    if (after_frame_) after_frame_();
  });
  if (!engine_.QuitRequested()) return true;
  g_main_loop_quit(loop_);
  return false;
}

gboolean FrameLoop::OnTimer(gpointer self) {
  auto* loop = static_cast<FrameLoop*>(self);
  if (!loop->Frame()) {
    loop->source_ = 0;
    return G_SOURCE_REMOVE;
  }
  if (loop->engine_.time().targetFrameRate != loop->armed_rate_) {
    loop->source_ = 0;
    loop->Arm();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean FrameLoop::OnFirstFrame(gpointer self) {
  auto* loop = static_cast<FrameLoop*>(self);
  loop->first_ = 0;
  if (!loop->Frame())
    loop->RemoveTimer();
  else if (loop->engine_.time().targetFrameRate != loop->armed_rate_)
    loop->Arm();
  return G_SOURCE_REMOVE;
}

void FrameLoop::Run() {
  Arm();
  // The first frame runs as the loop starts, counted as one frame's time; the timer then keeps
  // the rate.
  last_ = g_get_monotonic_time() - G_USEC_PER_SEC / armed_rate_;
  GSource* first = g_idle_source_new();
  g_source_set_priority(first, G_PRIORITY_DEFAULT);
  g_source_set_callback(first, &FrameLoop::OnFirstFrame, this, nullptr);
  first_ = g_source_attach(first, g_main_loop_get_context(loop_));
  g_source_unref(first);
  g_main_loop_run(loop_);
}

void FrameLoop::Stop() {
  g_main_loop_quit(loop_);
}

}  // namespace tobble
