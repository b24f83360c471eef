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
  // One frame; false once the engine asked to quit (the loop is then ending).
  bool Frame();
  static gboolean OnTimer(gpointer self);
  static gboolean OnFirstFrame(gpointer self);
  void Arm();
  void RemoveTimer();
  Engine& engine_;
  GMainLoop* loop_ = nullptr;
  guint source_ = 0;
  guint first_ = 0;  // the first frame, due as the loop starts
  int armed_rate_ = 0;
  gint64 last_ = 0;
  std::function<void()> after_frame_;
};

}  // namespace tobble
