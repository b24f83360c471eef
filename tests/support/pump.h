#pragma once

#include <functional>

namespace tobble {

class Engine;

// Pumps the thread-default main context until `done` returns true or `timeout_s` passes;
// returns whether `done` became true. For tests that wait on sockets or the web view.
bool PumpUntil(const std::function<bool()>& done, double timeout_s);
// Pumps the main context while ticking the engine at `dt` per frame until `done`.
bool TickUntil(Engine& engine, const std::function<bool()>& done, double timeout_s,
               double dt = 1.0 / 30);
// The same with each frame's time the real time since the last frame (at most 1/30 s), so the
// engine's clock runs no faster than the web process: a page's load is measured against the
// time limit it would have on a player's machine, however loaded this one is.
bool TickUntilInRealTime(Engine& engine, const std::function<bool()>& done, double timeout_s);

}  // namespace tobble
