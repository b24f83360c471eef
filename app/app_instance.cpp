#include "app_instance.h"

#include <memory>

#include "base/log.h"
#include "quit_signals.h"

namespace tobble {
namespace {

// Shared with the callbacks, which may come after the wait has given up.
struct BusProbe {
  bool done = false;
  std::string address;
  std::string error;
  GDBusConnection* connection = nullptr;
  ~BusProbe() {
    if (connection) g_object_unref(connection);
  }
};
using Probe = std::shared_ptr<BusProbe>;

// On a thread of its own: with no address set, GIO runs dbus-launch (an X11 autolaunch), which
// can take seconds. A thread that outlasts the wait is left to end by itself.
void ResolveAddress(GTask* task, gpointer, gpointer, GCancellable*) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address)
    g_task_return_pointer(task, address, g_free);
  else
    g_task_return_error(task, error);
}

void OnConnected(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GError* error = nullptr;
  (*probe)->connection = g_dbus_connection_new_for_address_finish(result, &error);
  if (!(*probe)->connection) {
    (*probe)->error = error ? error->message : "no session bus";
    g_clear_error(&error);
  }
  (*probe)->done = true;
}

void OnAddress(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GError* error = nullptr;
  auto* address = static_cast<gchar*>(g_task_propagate_pointer(G_TASK(result), &error));
  if (!address) {
    (*probe)->error = error ? error->message : "no session bus address";
    g_clear_error(&error);
    (*probe)->done = true;
    return;
  }
  (*probe)->address = address;
  g_free(address);
  // A connection of its own, not GIO's shared one: were the bus to stay silent, the shared one
  // would hold every later user (GTK, the web view) in its own wait.
  const auto flags =
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_dbus_connection_new_for_address((*probe)->address.c_str(), flags, nullptr, nullptr,
                                    &OnConnected, new Probe(*probe));
}

}  // namespace

SessionBus ReachSessionBus(double wait_s, const QuitSignals& signals, std::string* why) {
  auto probe = std::make_shared<BusProbe>();
  GTask* task = g_task_new(nullptr, nullptr, &OnAddress, new Probe(probe));
  g_task_run_in_thread(task, &ResolveAddress);
  g_object_unref(task);
  // The main context runs meanwhile: the bus's answer and the quit signals both arrive on it.
  // One deadline for the address and the connection together.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(wait_s * 1e6);
  while (!probe->done && !signals.received() && g_get_monotonic_time() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  if (signals.received() && !probe->done) {
    *why = "a quit signal came first";
    return SessionBus::Missing;
  }
  if (!probe->done) {
    *why = probe->address.empty() ? "no session bus address was found in time"
                                  : "the session bus did not answer in time";
    return SessionBus::Silent;
  }
  *why = probe->error;
  if (!probe->error.empty()) return SessionBus::Missing;
  // Everyone after this (GIO's shared connection, libdbus in the audio start, the web view's
  // helpers) goes to the bus found here, none of them starts an autolaunch of its own.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", probe->address.c_str(), TRUE);
  return SessionBus::Reached;
}

void GoOnWithoutSessionBus(SessionBus bus, const std::string& why) {
  if (bus == SessionBus::Reached) return;
  Log::Info("App : no session bus (" + why + "); every launch runs on its own, accessibility off");
  g_setenv("GTK_A11Y", "none", FALSE);
  // An address GIO and libdbus refuse at once, without an autolaunch; WebKit's sandbox then
  // starts no D-Bus proxy, where an address of a missing socket would take the web process down.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus, TRUE);
}

AppInstance::AppInstance(const std::string& app_id, bool unique, bool bus) {
  if (!bus) return;
  if (!g_application_id_is_valid(app_id.c_str())) {
    Log::Info("App : '" + app_id + "' is not a valid application id; running on its own");
    return;
  }
  const auto flags = unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  app_ = gtk_application_new(app_id.c_str(), flags);
  g_signal_connect(app_, "activate", G_CALLBACK(&AppInstance::OnActivate), this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    Log::Info(std::string("App : cannot register on the session bus (") +
              (error ? error->message : "unknown") + "); running on its own");
    g_clear_error(&error);
    g_signal_handlers_disconnect_by_data(app_, this);
    g_clear_object(&app_);
    return;
  }
  if (!g_application_get_is_remote(G_APPLICATION(app_))) return;
  handed_over_ = true;
  // For a remote instance this only sends the activation to the primary, waits until it has
  // left and unregisters, as GApplication wants before it goes away.
  g_application_run(G_APPLICATION(app_), 0, nullptr);
}

AppInstance::~AppInstance() {
  if (!app_) return;
  g_signal_handlers_disconnect_by_data(app_, this);
  g_object_unref(app_);
}

void AppInstance::OnActivate(GApplication*, gpointer self) {
  auto* instance = static_cast<AppInstance*>(self);
  if (instance->on_activate_) instance->on_activate_();
}

}  // namespace tobble
