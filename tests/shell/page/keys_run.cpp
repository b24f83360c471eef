// One run of a page that shows itself at once; as soon as it is visible, three keys are typed
// (xdotool, to the window as the X server's focus). Prints the keys the page got as one JSON
// line. Run on a display of its own: the keys go to whichever window has the focus.
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>

#include "page_session.h"

namespace {

using tobble::testing::PageSession;

const char* kKeysPage = R"(<!DOCTYPE html><html><head><script>
window.setUuid = function () {};
window.keys = [];
window.addEventListener('keydown', function (e) { window.keys.push(e.key); });
NativeHost.call(JSON.stringify({type: 'Visible'}));
</script></head><body>keys</body></html>)";

std::string Program(const char* name) {
  std::unique_ptr<gchar, decltype(&g_free)> path(g_find_program_in_path(name), &g_free);
  return path ? path.get() : name;
}

int Run() {
  PageSession s;
  tobble::testing::WriteFile(s.dir / "cache" / "app" / "t" / "keys.html", kKeysPage);
  s.Start();
  s.host().Init();
  s.host().url = s.BaseUrl() + "app/t/keys.html";
  if (!s.Run([&] { return s.log.Contains("visible timeout off"); }, 30)) return 3;
  const auto typed = tobble::testing::RunProgram({Program("xdotool"), "search", "--sync", "--name",
                                                  "^Tobble test$", "windowfocus", "--sync", "%1",
                                                  "key", "--delay", "30", "Right", "Left", "x"});
  if (!typed.exited || typed.code != 0) {
    std::fprintf(stderr, "xdotool: %s\n", typed.err.c_str());
    return 4;
  }
  s.Run([&] { return s.Evaluate("window.keys.length >= 3") == "true"; }, 10);
  std::cout << s.Evaluate("window.keys") << std::endl;
  return 0;
}

}  // namespace

int main() {
  if (!gtk_init_check()) {
    std::fputs("webview_keys_run: needs a display\n", stderr);
    return 2;
  }
  try {
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "webview_keys_run: %s\n", e.what());
    return 1;
  }
}
