// tobble-devserver: the development game server and content server.
#include <glib-unix.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/port_number.h"
#include "brand_config.h"
#include "dev_server.h"

namespace {

// The program's name: the brand's program with "-devserver".
#define DEVSERVER TOBBLE_BRAND_PROGRAM "-devserver"

// The defaults are spelled out as text here, so a change to those in ServerOptions has to be
// repeated in this string.
const char* kUsage =
    "usage: " DEVSERVER
    " [--listen ADDR] [--port N] [--content DIR] [--db FILE]\n"
    "                        [--settings FILE] [--help]\n"
    "  --listen ADDR    IP address to bind (default 127.0.0.1; the admin endpoint answers\n"
    "                   loopback peers only, whatever the address)\n"
    "  --port N         port (default 50100; 0 picks a free one)\n"
    "  --content DIR    folder served for every path that is not an API path\n"
    "  --db FILE        SQLite file of the users (default "
    "$XDG_DATA_HOME/" TOBBLE_BRAND_FOLDER
    "-devserver/users.db)\n"
    "  --settings FILE  JSON object of start-up switches, e.g.\n"
    "                   {\"minimum_version\": \"1.2\", \"maintenance\": false,\n"
    "                    \"js_files\": [\"app/game.min.js\"]}\n"
    "Switches change while it runs: POST /admin/state with the same JSON shape\n"
    "(GET /admin/state shows them). On start it prints \"listening on URL\".\n";

struct Args {
  devserver::ServerOptions server;
  std::string settings;
  bool help = false;
};

// For command-line mistakes: the message, the usage text and exit status 2, whereas Stop gives
// status 1 without the usage.
int Fail(const std::string& message) {
  std::cerr << DEVSERVER ": " << message << "\n" << kUsage;
  return 2;
}

// A start that cannot go on for something other than the command line: one line, status 1.
int Stop(const std::string& message) {
  std::cerr << DEVSERVER ": " << message << std::endl;
  return 1;
}

// GLib runs this from the main loop, not inside the signal handler, so quitting the loop here is
// allowed. G_SOURCE_CONTINUE keeps the source installed, which main relies on when it removes both
// sources by id.
gboolean OnSignal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  std::vector<std::string> list(argv + 1, argv + argc);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& a = list[i];
    // Takes the next word as the option's value and moves `i` past it, so the loop does not read
    // it as an option. Returns false when the option is the last word.
    auto value = [&](std::string& out) {
      if (i + 1 >= list.size()) return false;
      out = list[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      args.help = true;
    } else if (a == "--listen") {
      if (!value(args.server.listen)) return Fail("--listen needs an address");
    } else if (a == "--content") {
      if (!value(args.server.content)) return Fail("--content needs a folder");
    } else if (a == "--db") {
      if (!value(args.server.db)) return Fail("--db needs a file");
    } else if (a == "--settings") {
      if (!value(args.settings)) return Fail("--settings needs a file");
    } else if (a == "--port") {
      if (!value(v)) return Fail("--port needs a number");
      auto port = tobble::ParsePort(v);
      if (!port) return Fail("--port needs a number from 0 to 65535, not '" + v + "'");
      args.server.port = *port;
    } else {
      return Fail("unknown option '" + a + "'");
    }
  }
  // Checked after the whole loop, so a bad option beside --help still fails with status 2. No
  // settings file or database has been touched yet.
  if (args.help) {
    std::cout << kUsage;
    return 0;
  }

  devserver::DevState state;
  if (!args.settings.empty()) {
    std::ifstream in(args.settings);
    if (!in) return Stop("cannot read settings file " + args.settings);
    // With exceptions switched off, bad JSON comes back as a discarded value, which the next line
    // tests.
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded()) return Stop("settings file " + args.settings + ": not JSON");
    // Settings go through the same Apply as later patches, so an unknown key or a wrong type stops
    // the start.
    try {
      state.Apply(json);
    } catch (const std::invalid_argument& e) {
      return Stop("settings file " + args.settings + ": " + e.what());
    }
  }
  // An empty content folder is allowed, but one that is given must exist.
  if (!args.server.content.empty() && !std::filesystem::is_directory(args.server.content))
    return Fail("--content " + args.server.content + " is not a folder");
  if (args.server.db.empty()) {
    auto dir = std::filesystem::path(g_get_user_data_dir()) / (TOBBLE_BRAND_FOLDER "-devserver");
    std::error_code ec;
    // The error code keeps this call from throwing. If the folder cannot be made, opening the
    // database in it fails and is reported by the catch below.
    std::filesystem::create_directories(dir, ec);
    args.server.db = (dir / "users.db").string();
  }

  // The null context is the default one, where the stalling faults run, so they advance only while
  // this loop runs.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  try {
    // The server lives inside the try block, so it is stopped and destroyed before the loop is
    // released.
    devserver::DevServer server(args.server, std::move(state));
    server.Listen();
    guint term = g_unix_signal_add(SIGTERM, &OnSignal, loop);
    guint intr = g_unix_signal_add(SIGINT, &OnSignal, loop);
    // Printed after Listen, when the URL holds the real port even if 0 was asked for. std::endl
    // flushes it at once for a script that waits on stdout; the log lines go to stderr.
    std::cout << "listening on " << server.url() << std::endl;
    std::cerr << DEVSERVER ": users in " << args.server.db << ", content from "
              << (args.server.content.empty() ? "(none)" : args.server.content) << std::endl;
    g_main_loop_run(loop);
    g_source_remove(term);
    g_source_remove(intr);
  } catch (const std::exception& e) {
    // A database that cannot be opened or an address that cannot be bound ends here with status 1.
    std::cerr << DEVSERVER ": " << e.what() << std::endl;
    status = 1;
  }
  g_main_loop_unref(loop);
  return status;
}
