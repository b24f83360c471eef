#pragma once

#include <glib.h>

#include <functional>

namespace tobble {

class Engine;

// Drives Engine::Tick from a GLib source on the thread-default main context at the engine's
// target frame rate; sockets, the web view and UI events share that context.
class FrameLoop {
 public:
  explicit FrameLoop(Engine& engine);
  ~FrameLoop();
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;

  // Runs until the engine asks to quit or Stop() is called.
  void Run();
  void Stop();
  // Called after every frame (the boot report and screenshots hook in here).
  void SetAfterFrame(std::function<void()> hook) { after_frame_ = std::move(hook); }

 private:
  static gboolean OnTimer(gpointer self);
  void Arm();
  void RemoveTimer();
  Engine& engine_;
  GMainLoop* loop_ = nullptr;
  guint source_ = 0;
  int armed_rate_ = 0;
  gint64 last_ = 0;
  std::function<void()> after_frame_;
};

}  // namespace tobble
