/*
 * Waits for a condition while running the GLib main context on the calling thread, and in two
 * variants also the engine. Each loop tests `done` before the deadline, so a condition already met
 * succeeds even with a timeout of zero.
 */
#include "support/pump.h"

#include <glib.h>

#include <algorithm>

#include "engine/engine.h"

namespace tobble {

bool PumpUntil(const std::function<bool()>& done, double timeout_s) {
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_s * 1e6);
  GMainContext* ctx = g_main_context_get_thread_default();
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    // Does not block when idle, so `done` and the deadline are still checked about every
    // millisecond.
    if (!g_main_context_iteration(ctx, FALSE)) g_usleep(1000);
  }
  return true;
}

bool TickUntil(Engine& engine, const std::function<bool()>& done, double timeout_s, double dt) {
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_s * 1e6);
  GMainContext* ctx = g_main_context_get_thread_default();
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    // Handles all pending events first, so the tick sees their results.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    engine.Tick(dt);
    if (!done()) g_usleep(1000);
  }
  return true;
}

bool TickUntilInRealTime(Engine& engine, const std::function<bool()>& done, double timeout_s) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_s * 1e6);
  GMainContext* ctx = g_main_context_get_thread_default();
  gint64 last = g_get_monotonic_time();
  while (!done()) {
    const gint64 now = g_get_monotonic_time();
    if (now > end) return false;
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    // After a stall of 100 ms the engine still advances by only 1/30 s.
    engine.Tick(std::min(static_cast<double>(now - last) / 1e6, 1.0 / 30));
    last = now;
    if (!done()) g_usleep(1000);
  }
  return true;
}

}  // namespace tobble
