#include "renderer_choice.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tobble {
namespace {

constexpr const char* kGskRenderer = "GSK_RENDERER";
constexpr const char* kNoDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Where the web process would allocate its buffers; only a render node the process may open.
bool HasRenderNode() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0 && ::access(entry.path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

// GDK's own order: the first entry of GDK_BACKEND, else Wayland whenever a compositor's socket
// can be found (WAYLAND_DISPLAY, or wayland-0 in the runtime folder), else X11.
bool WaylandAhead() {
  const std::string backend = Env("GDK_BACKEND");
  const std::string first = backend.substr(0, backend.find(','));
  if (!first.empty() && first != "*" && first != "wayland") return false;
  std::string socket = Env("WAYLAND_DISPLAY");
  if (socket.empty()) socket = "wayland-0";
  if (socket.front() != '/') {
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    socket = runtime + "/" + socket;
  }
  std::error_code ec;
  return std::filesystem::exists(socket, ec);
}

// Sets `name` unless the user did (`by_user`): the user's value stays.
void Prefer(const char* name, const char* value, bool by_user) {
  if (!by_user) g_setenv(name, value, TRUE);
}

bool Set(const char* name) {
  const std::string value = Env(name);
  return !value.empty() && value != "0";
}

std::string Describe(const RendererChoice& choice) {
  std::string gtk = Env(kGskRenderer);
  std::string line = "GTK " + (gtk.empty() ? std::string("default (GL)") : gtk) + ", WebKit " +
                     (Set(kNoDmabuf) ? "without DMA-BUF buffers" : "with DMA-BUF buffers") +
                     (choice.why.empty() ? std::string() : " (" + choice.why + ")");
  if (Set(kNoCompositing))
    line += ", pages drawn without compositing" +
            (choice.compositing_why.empty() ? std::string() : " (" + choice.compositing_why + ")");
  return line;
}

// Without a GPU, WebKit composes on a software GL renderer, and a page's first frames take a
// quarter of a second where drawn without compositing they take a few tens of milliseconds.
void DrawWithoutCompositing(RendererChoice* choice, const std::string& why) {
  Prefer(kNoCompositing, "1", choice->user_compositing);
  choice->compositing_why = choice->user_compositing ? "set by the user" : why;
}

}  // namespace

void ChooseRendererBeforeStart(RendererChoice* choice) {
  choice->user_gtk = !Env(kGskRenderer).empty();
  choice->user_webkit = !Env(kNoDmabuf).empty();
  choice->user_compositing = !Env(kNoCompositing).empty();
  if (HasRenderNode()) return;
  DrawWithoutCompositing(choice, "no GPU render node");
  if (!WaylandAhead()) return;
  Prefer(kNoDmabuf, "1", choice->user_webkit);
  choice->why = "a Wayland session without a GPU render node";
  if (choice->user_webkit) choice->why += ", WebKit's renderer set by the user";
}

std::string ConfirmRenderer(GdkDisplay* display, RendererChoice* choice) {
  GError* error = nullptr;
  if (display && !gdk_display_prepare_gl(display, &error)) {
    Prefer(kGskRenderer, "cairo", choice->user_gtk);
    Prefer(kNoDmabuf, "1", choice->user_webkit);
    if (choice->compositing_why.empty()) DrawWithoutCompositing(choice, "no GL context");
    choice->why = std::string("no GL context: ") + (error ? error->message : "unknown reason");
    if (choice->user_gtk || choice->user_webkit) choice->why += ", a renderer set by the user";
    g_clear_error(&error);
  }
  return "App : renderer: " + Describe(*choice);
}

}  // namespace tobble
