// The yardstick for the shell's start: a bare GTK window with a WebKitGTK view that loads a page
// and reports, in seconds since the process started, when the load finished.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

gint64 g_start = 0;

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer loop) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("load finished %.3f\n", (g_get_monotonic_time() - g_start) / 1e6);
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

gboolean OnTimeout(gpointer loop) {
  std::printf("timed out\n");
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  g_start = g_get_monotonic_time();
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webview URL\n");
    return 2;
  }
  gtk_init();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 960, 640);
  GtkWidget* view = webkit_web_view_new();
  gtk_window_set_child(window, view);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), loop);
  gtk_window_present(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  g_timeout_add_seconds(60, OnTimeout, loop);
  g_main_loop_run(loop);
  gtk_window_destroy(window);
  g_main_loop_unref(loop);
  return 0;
}
