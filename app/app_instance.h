#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace tobble {

class QuitSignals;

enum class SessionBus {
  Reached,
  Missing,  // refused at once (no bus, no autolaunch)
  Silent,   // no answer in time: later connections would hang as well
};

// Finds the session bus's address (an X11 autolaunch when none is set) on a thread of its own
// and connects to it while the main context keeps running, so a bus that hangs holds up
// neither the start nor the quit signals. Waits at most `wait_s` for both together; `why`
// tells what went wrong. A quit signal ends the wait at once. Once reached, the address is
// the process's DBUS_SESSION_BUS_ADDRESS, so no later user of the bus autolaunches another.
SessionBus ReachSessionBus(double wait_s, const QuitSignals& signals, std::string* why);

// The bus address of a shell that runs without a session bus: a transport no library knows.
inline constexpr const char* kNoSessionBus = "disabled:";

// Without a bus (missing or silent): one log line; GTK's accessibility, which would wait on the
// bus on the main thread, is turned off; and the process's bus address becomes kNoSessionBus,
// so libraries that connect synchronously (SDL's audio start, the web view and its sandbox,
// child processes) go without at once instead of hanging or failing on a missing socket.
void GoOnWithoutSessionBus(SessionBus bus, const std::string& why);

// The shell as a desktop application: a GtkApplication under the application id, so its
// window carries the id (WM_CLASS, the app id) and one instance runs per session; a second
// launch asks the first to raise its window and ends.
class AppInstance {
 public:
  // Call after gtk_init. `unique` false (test runs) lets any number run side by side. Without
  // `bus` (none was reached) there is no GtkApplication and every launch runs on its own.
  AppInstance(const std::string& app_id, bool unique, bool bus);
  ~AppInstance();
  AppInstance(const AppInstance&) = delete;
  AppInstance& operator=(const AppInstance&) = delete;

  // True when another instance had the id: it has been asked to raise its window.
  bool HandedOver() const { return handed_over_; }
  // The application the window joins, or nullptr.
  GtkApplication* app() const { return app_; }
  // What to do when a later launch asks this one to come forward.
  void SetOnActivate(std::function<void()> on_activate) { on_activate_ = std::move(on_activate); }

 private:
  static void OnActivate(GApplication*, gpointer self);
  GtkApplication* app_ = nullptr;
  bool handed_over_ = false;
  std::function<void()> on_activate_;
};

}  // namespace tobble
