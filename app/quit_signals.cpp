#include "quit_signals.h"

#include <glib-unix.h>

#include <pthread.h>

#include <csignal>

#include "engine/engine.h"

namespace tobble {

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

sigset_t QuitSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void QuitSignals::Hold() {
  const sigset_t set = QuitSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QuitSignals::QuitSignals() {
  for (size_t i = 0; i < kSignals.size(); ++i)
    sources_[i] = g_unix_signal_add(kSignals[i], &QuitSignals::OnSignal, this);
  // A signal held since the start reaches GLib's handler now and is seen on the next iteration.
  const sigset_t set = QuitSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

QuitSignals::~QuitSignals() {
  // Held again for the rest of the way out, so a late signal cannot end the process midway.
  Hold();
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
