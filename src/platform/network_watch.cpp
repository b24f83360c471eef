#include "platform/network_watch.h"
#include "base/threading/mutex.h"

#include <gio/gio.h>

namespace tobble {

// The watch thread's context and loop, shared so that a detached thread never touches a
// destroyed watch.
struct NetworkWatch::Loop {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::atomic<bool> ready{false};  // the monitor exists and the loop runs
  std::atomic<bool> stop{false};
  ~Loop() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

NetworkWatch& NetworkWatch::Shared() {
  static NetworkWatch watch;
  return watch;
}

NetworkWatch::NetworkWatch() : loop_(std::make_shared<Loop>()) {
  thread_ = std::thread([this, loop = loop_] {
    g_main_context_push_thread_default(loop->context);
    // The monitor's signals come on the context that was the thread default when it was made.
    GNetworkMonitor* monitor = g_network_monitor_get_default();  // owned by GIO
    if (loop->stop.load()) {
      g_main_context_pop_thread_default(loop->context);
      return;  // detached by Stop while it waited; `this` may be gone
    }
    available_ = g_network_monitor_get_network_available(monitor);
    answered_ = true;
    g_signal_connect(monitor, "network-changed",
                     G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                       static_cast<NetworkWatch*>(self)->available_ = available;
                     }),
                     this);
    loop->ready = true;
    if (!loop->stop.load()) g_main_loop_run(loop->loop);
    g_signal_handlers_disconnect_by_data(monitor, this);
    g_main_context_pop_thread_default(loop->context);
  });
}

NetworkWatch::~NetworkWatch() {
  Stop();
}

bool NetworkWatch::Available() const {
  return available_.load();
}

void NetworkWatch::Stop() {
  MutexLock lock(mutex_);
  if (!thread_.joinable()) return;
  loop_->stop = true;
  if (loop_->ready.load()) {
    // Through the watch's own context, so the quit also lands when the loop is about to run.
    g_main_context_invoke(
        loop_->context,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_->loop);
    thread_.join();
  } else {
    thread_.detach();
  }
}

}  // namespace tobble
