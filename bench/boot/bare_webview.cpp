// The yardstick for the shell's start: a bare GTK window with a WebKitGTK view that loads a page
// and reports, in seconds since the process started, when the load finished and when the
// page's first frame after it was on screen (two animation frames, then the window's paint:
// what the shell counts as "page visible").
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

gint64 g_start = 0;

double Since() {
  return (g_get_monotonic_time() - g_start) / 1e6;
}

void OnAfterPaint(GdkFrameClock* clock, gpointer loop) {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&OnAfterPaint), loop);
  std::printf("first frame %.3f\n", Since());
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

void OnFramesRan(GObject* view, GAsyncResult* result, gpointer loop) {
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value) g_object_unref(value);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view));
  g_signal_connect(clock, "after-paint", G_CALLBACK(&OnAfterPaint), loop);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer loop) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("load finished %.3f\n", Since());
  webkit_web_view_call_async_javascript_function(
      view,
      "return new Promise(function (done) { requestAnimationFrame(function () {"
      " requestAnimationFrame(function () { done(true); }); }); });",
      -1, nullptr, nullptr, nullptr, nullptr, &OnFramesRan, loop);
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
