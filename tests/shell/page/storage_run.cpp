// One run of the page with its storage in ROOT and the local server on PORT:
// `webview_storage_run ROOT PORT write VALUE` stores VALUE in localStorage, a cookie and
// IndexedDB; `webview_storage_run ROOT PORT read` only looks.
// Either prints what the page found at its start, as one JSON line, and ends like the shell.
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>

#include "page_session.h"

namespace {

using tobble::testing::PageSession;

// Reads the three stores at load; the runner's script writes them.
const char* kStoragePage = R"(<!DOCTYPE html><html><head><script>
window.setUuid = function () {};
function readDb(done) {
  var open = indexedDB.open('tobble-test', 1);
  open.onupgradeneeded = function () { open.result.createObjectStore('kv'); };
  open.onerror = function () { done(null, 'open failed'); };
  open.onsuccess = function () {
    var get = open.result.transaction('kv').objectStore('kv').get('k');
    get.onsuccess = function () { done(open.result, get.result === undefined ? null : get.result); };
  };
}
readDb(function (db, value) {
  window.db = db;
  window.found = {localStorage: localStorage.getItem('k'), cookie: document.cookie,
                  indexedDB: value};
  NativeHost.call(JSON.stringify({type: 'Visible'}));
});
</script></head><body>storage</body></html>)";

int Run(const std::filesystem::path& root, int port, const std::string& step,
        const std::string& value) {
  PageSession::Options options;
  options.root = root;
  options.port = port;
  PageSession s(options);
  tobble::testing::WriteFile(s.dir / "cache" / "app" / "t" / "storage.html", kStoragePage);
  s.Start();
  s.host().Init();
  s.host().url = s.BaseUrl() + "app/t/storage.html";
  if (!s.Run([&] { return s.log.Contains("visible timeout off"); }, 30)) return 3;
  const std::string found = s.Evaluate("window.found");
  if (step == "write") {
    const std::string v = nlohmann::json(value).dump();
    s.Evaluate("localStorage.setItem('k', " + v + "); document.cookie = 'k=' + " + v +
               " + '; max-age=86400; path=/';"
               "var t = db.transaction('kv', 'readwrite'); t.objectStore('kv').put(" +
               v + ", 'k'); t.oncomplete = function () { window.written = true; }; 1");
    if (!s.Run([&] { return s.Evaluate("window.written === true") == "true"; }, 20)) return 4;
  }
  std::cout << found << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || !gtk_init_check()) {
    std::fputs(
        "usage: webview_storage_run ROOT PORT write VALUE | ROOT PORT read (needs a display)\n",
        stderr);
    return 2;
  }
  try {
    return Run(argv[1], std::stoi(argv[2]), argv[3], argc > 4 ? argv[4] : "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "webview_storage_run: %s\n", e.what());
    return 1;
  }
}
