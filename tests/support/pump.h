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

}  // namespace tobble
