#include "app_instance.h"

#include <memory>

#include "base/log.h"
#include "quit_signals.h"

namespace tobble {
namespace {

// Shared with the callback, which may come after the wait has given up.
struct BusProbe {
  bool done = false;
  std::string error;
};

void OnBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<BusProbe>> probe(static_cast<std::shared_ptr<BusProbe>*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus) {
    g_object_unref(bus);  // GIO keeps the shared connection
  } else {
    (*probe)->error = error ? error->message : "no session bus";
    g_clear_error(&error);
  }
  (*probe)->done = true;
}

}  // namespace

SessionBus ReachSessionBus(double wait_s, const QuitSignals& signals, std::string* why) {
  auto probe = std::make_shared<BusProbe>();
  GCancellable* cancellable = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, cancellable, &OnBus, new std::shared_ptr<BusProbe>(probe));
  // The main context runs meanwhile: the bus's answer and the quit signals both arrive on it.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(wait_s * 1e6);
  while (!probe->done && !signals.received() && g_get_monotonic_time() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  if (!probe->done) g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);
  if (signals.received() && !probe->done) {
    *why = "a quit signal came first";
    return SessionBus::Missing;
  }
  if (!probe->done) {
    *why = "the session bus did not answer in time";
    return SessionBus::Silent;
  }
  *why = probe->error;
  return probe->error.empty() ? SessionBus::Reached : SessionBus::Missing;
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
