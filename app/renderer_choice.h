#pragma once

#include <string>

typedef struct _GdkDisplay GdkDisplay;

namespace tobble {

// How GTK and WebKit draw. WebKit's default hands the page to GTK in DMA-BUF buffers and GTK
// draws with GL; in a Wayland session without a GPU render node those buffers cannot be made
// into textures and GTK aborts on its first frame, and without a working GL context GTK draws
// with cairo while WebKit would still hand over GL buffers. In either case the choice is made
// through the two libraries' own environment variables, never over a value the user set.
// Without a GPU (no render node, or no GL context) pages are also drawn without WebKit's
// compositing, which on a software GL renderer makes a page's first frames slow.
struct RendererChoice {
  std::string why;              // empty while the default path is kept
  std::string compositing_why;  // empty while WebKit composes
  // The variables as the user left them, read before the shell sets any.
  bool user_gtk = false;
  bool user_webkit = false;
  bool user_compositing = false;
};

// Before gtk_init: without a render node (/dev/dri/renderD*) pages are drawn without
// compositing, and a Wayland session (as GDK will pick it) gets WebKit's renderer without
// DMA-BUF buffers.
void ChooseRendererBeforeStart(RendererChoice* choice);

// After gtk_init, before any window is drawn or web view made: a display whose GL context
// cannot be made gets GTK's cairo renderer and WebKit's renderer without DMA-BUF buffers or
// compositing.
// Returns the one log line that says which renderer runs.
std::string ConfirmRenderer(GdkDisplay* display, RendererChoice* choice);

}  // namespace tobble
