#pragma once

#include <glib.h>

#include <array>

namespace tobble {

class Engine;

// SIGINT, SIGTERM and SIGHUP (the terminal closed) end the shell through its own quit path:
// quit hooks, saved preferences, status 0. Set up first thing, on the main context, so a signal
// that arrives while the shell is still starting is kept until there is an engine to stop.
class QuitSignals {
 public:
  // Blocks the three signals, so one that comes before the handlers exist waits for them
  // instead of ending the process. Call on the first line of main, before any thread starts.
  static void Hold();

  // Handles the signals on the main context and lets held ones through.
  QuitSignals();
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // From now on a signal asks `engine` to quit; one received before does so at once.
  void Attach(Engine* engine);
  bool received() const { return received_; }

 private:
  static gboolean OnSignal(gpointer self);
  std::array<guint, 3> sources_{};
  Engine* engine_ = nullptr;
  bool received_ = false;
};

}  // namespace tobble
