// Time for the sample game page to finish loading (the page and every file it asks for) in the
// shell's web view: served by the local server, then by nginx from the same folder, alternating.
// usage: tobble_page_load_bench CONTENT_ROOT NGINX_PORT RUNS [--visible] [--detail]
// The shell loads its page with the view hidden (the page shows itself with "Visible"), so the
// view is hidden here too; --visible keeps it shown, so that drawing the page on the main thread
// competes with the local server. --detail prints each resource's timings (ms from navigation
// start: start, request sent, first byte, end).
// page_load.sh installs the page under CONTENT_ROOT and starts nginx on NGINX_PORT with it.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "base/log.h"
#include "engine/engine.h"
#include "engine/frame_loop.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "platform/preferences.h"
#include "platform/webview/web_view_object.h"
#include "platform/webview/webkit_web_view.h"
#include "platform/window/window.h"
#include "shell/dialogs/register.h"
#include "shell/foundation/register.h"
#include "shell/foundation/session.h"
#include "shell/localserver/http_server.h"
#include "shell/localserver/register.h"

namespace fs = std::filesystem;
using namespace tobble;

namespace {

// Every target's row points at a port nobody listens on: the page needs nothing fetched.
nlohmann::json TargetRows() {
  nlohmann::json rows = nlohmann::json::array();
  for (const char* t : {"develop", "stage", "release", "devcont"})
    rows.push_back({{"Key", t}, {"Value", "http://127.0.0.1:9/"}});
  return rows;
}

nlohmann::json Scene() {
  return {{"name", "bench"},
          {"objects",
           {{{"name", "GameData"}, {"components", {{{"type", "GameData"}}}}},
            {{"name", "DialogManager"}, {"components", {{{"type", "DialogManager"}}}}},
            {{"name", "HTTPServer"},
             {"components",
              {{{"type", "HTTPServer"},
                {"port", 0},
                {"OnRequest",
                 {{{"object", "RequestHandler"}, {"method", "RequestHandler.OnRequest"}}}}}}}},
            {{"name", "RequestHandler"}, {"components", {{{"type", "RequestHandler"}}}}}}}};
}

// Milliseconds from the start of the navigation to the end of the last response the page
// needed (the document, its scripts, styles, pictures and the fetched text table).
const char* kFinishedScript = R"(
  (function () {
    var nav = performance.getEntriesByType('navigation')[0];
    var end = nav ? nav.loadEventEnd : 0;
    var res = performance.getEntriesByType('resource');
    for (var i = 0; i < res.length; i++) end = Math.max(end, res[i].responseEnd);
    var detail = res.map(function (r) {
      return [r.name.replace(/^.*\//, ''), Math.round(r.startTime), Math.round(r.requestStart),
              Math.round(r.responseStart), Math.round(r.responseEnd)].join(' ');
    });
    return {end: end, resources: res.length, detail: detail, complete: document.readyState === 'complete' &&
            !!(nav && nav.loadEventEnd > 0) && document.documentElement.lang !== ''};
  })())";

// Runs the main context as the shell does (blocking polls, a frame every 1/30 s) until `done`.
bool RunUntil(Engine& engine, const std::function<bool()>& done, double timeout_s) {
  GMainContext* ctx = g_main_context_default();
  guint frame = g_timeout_add(
      1000 / 30,
      [](gpointer e) -> gboolean {
        static_cast<Engine*>(e)->Tick(1.0 / 30);
        return G_SOURCE_CONTINUE;
      },
      &engine);
  bool expired = false;
  guint deadline = g_timeout_add(
      static_cast<guint>(timeout_s * 1000),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(ctx, TRUE);
  g_source_remove(frame);
  if (!expired) g_source_remove(deadline);
  return done();
}

struct Probe {
  bool done = false;
  nlohmann::json value;
};

nlohmann::json Evaluate(::WebKitWebView* view, const char* script, Engine& engine) {
  Probe p;
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* probe = static_cast<Probe*>(data);
        JSCValue* v =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        if (v) {
          gchar* json = jsc_value_to_json(v, 0);
          if (json) probe->value = nlohmann::json::parse(json, nullptr, false);
          g_free(json);
          g_object_unref(v);
        }
        probe->done = true;
      },
      &p);
  RunUntil(
      engine, [&] { return p.done; }, 10);
  return p.value;
}

double LoadOnce(WebViewObject& view, ::WebKitWebView* webkit, Engine& engine,
                const std::string& url, std::string& loaded, bool detail) {
  loaded.clear();
  view.LoadURL(url);
  if (!RunUntil(
          engine, [&] { return loaded == url; }, 30))
    throw std::runtime_error("no load: " + url);
  for (int i = 0; i < 200; ++i) {
    nlohmann::json r = Evaluate(webkit, kFinishedScript, engine);
    if (r.is_object() && r.value("complete", false)) {
      if (detail) std::fprintf(stderr, "%s %s\n", url.c_str(), r["detail"].dump().c_str());
      return r["end"].get<double>();
    }
    RunUntil(
        engine, [] { return false; }, 0.01);
  }
  throw std::runtime_error("page never finished: " + url);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The page's clock has a 1 ms resolution, which a median of ~11 ms loads rounds to whole steps;
// the mean of the middle 80 % keeps the fractions and drops the outliers of a busy machine.
double TrimmedMean(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t cut = v.size() / 10;
  return std::accumulate(v.begin() + cut, v.end() - cut, 0.0) / (v.size() - 2 * cut);
}

}  // namespace

int main(int argc, char** argv) {
  bool visible = false, detail = false, known_flags = true;
  for (int i = 4; i < argc; ++i) {
    const std::string flag = argv[i];
    visible |= flag == "--visible";
    detail |= flag == "--detail";
    known_flags &= flag == "--visible" || flag == "--detail";
  }
  if (argc < 4 || !known_flags) {
    std::fprintf(stderr, "usage: %s CONTENT_ROOT NGINX_PORT RUNS [--visible] [--detail]\n",
                 argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const int nginx_port = std::stoi(argv[2]), runs = std::stoi(argv[3]);
  gtk_init();
  // No cache between runs: each load asks the server for every file again.
  webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                     WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GameWindow window("Tobble bench", 960, 640);
  window.Show();
  ScriptedDevice device;
  ScopedDevice scoped_device(device);
  ScopedAppSettings settings{AppSettings(nlohmann::json::object())};
  ScopedPreferences prefs(root.parent_path() / "preferences.db");
  AppPaths paths;
  paths.packaged = root.parent_path() / "packaged";
  paths.cache = root;
  paths.data = root.parent_path() / "data";
  ScopedAppPaths use_paths(paths);

  ComponentRegistry r;
  RegisterFoundationComponents(r);
  RegisterDialogComponents(r);
  RegisterLocalServerComponents(r);
  r.Register<WebViewObject>();
  SessionScope session;
  Engine engine(std::move(r));
  session.session().tables().AppURL = EnvironmentFromJson(TargetRows());
  session.session().tables().ApiURL = EnvironmentFromJson(TargetRows());
  engine.LoadSceneJson(Scene(), "bench scene");
  if (!RunUntil(
          engine, [] { return HTTPServer::Instance().isStarted; }, 10))
    return 1;

  auto& object = engine.CreateObject("MainWebViewObject");
  auto& view = object.AddComponent<WebViewObject>();
  std::string loaded;
  WebViewObject::Callbacks callbacks;
  callbacks.error = [](const std::string& e) {
    std::fprintf(stderr, "load error: %s\n", e.c_str());
  };
  callbacks.loaded = [&](const std::string& url) { loaded = url; };
  WebViewOptions options;
  options.layer = WebViewLayer::Base;
  view.Init(std::move(callbacks), options);
  view.SetVisibility(visible);
  auto* webkit = dynamic_cast<WebKitView*>(view.backend())->view();

  const std::string local = HTTPServer::Instance().BaseUrl() + "app/index.html";
  const std::string nginx = "http://localhost:" + std::to_string(nginx_port) + "/app/index.html";
  // One warm-up load each: process start-up and DNS for localhost are not the page's cost.
  LoadOnce(view, webkit, engine, local, loaded, false);
  LoadOnce(view, webkit, engine, nginx, loaded, false);
  std::vector<double> t_local, t_nginx;
  for (int i = 0; i < runs; ++i) {
    t_local.push_back(
        LoadOnce(view, webkit, engine, local + "?run=" + std::to_string(i), loaded, detail));
    t_nginx.push_back(
        LoadOnce(view, webkit, engine, nginx + "?run=" + std::to_string(i), loaded, detail));
  }
  std::printf(
      "page load (%s view), %d runs each (ms): local server median %.1f, trimmed mean %.2f | "
      "nginx median %.1f, trimmed mean %.2f | ratio: median %.2f, trimmed mean %.2f\n",
      visible ? "visible" : "hidden", runs, Median(t_local), TrimmedMean(t_local), Median(t_nginx),
      TrimmedMean(t_nginx), Median(t_local) / Median(t_nginx),
      TrimmedMean(t_local) / TrimmedMean(t_nginx));
  engine.Quit();
  return 0;
}
