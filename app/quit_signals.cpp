#include "quit_signals.h"

#include <glib-unix.h>

#include <csignal>

#include "engine/engine.h"

namespace tobble {

QuitSignals::QuitSignals() {
  const std::array<int, 3> signals = {SIGINT, SIGTERM, SIGHUP};
  for (size_t i = 0; i < signals.size(); ++i)
    sources_[i] = g_unix_signal_add(signals[i], &QuitSignals::OnSignal, this);
}

QuitSignals::~QuitSignals() {
  for (guint source : sources_)
    if (source) g_source_remove(source);
}

void QuitSignals::Attach(Engine* engine) {
  engine_ = engine;
  if (received_ && engine_) engine_->RequestQuit();
}

gboolean QuitSignals::OnSignal(gpointer self) {
  auto* signals = static_cast<QuitSignals*>(self);
  signals->received_ = true;
  if (signals->engine_) signals->engine_->RequestQuit();
  return G_SOURCE_CONTINUE;
}

}  // namespace tobble
