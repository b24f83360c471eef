#pragma once

#include <optional>
#include <string>

namespace tobble {

// The command line, parsed (app/options.cpp). The program reads its own flags (folders, log,
// help); the facilities read theirs from AppSettings::options(), by field, so a flag renamed or
// dropped is a compile error in its readers rather than a settings key nobody reads any more.
struct AppOptions {
  bool headless = false;
  bool help = false;
  bool version = false;
  // The device reports no network, so every offline dialog path can be seen.
  bool offline = false;
  // Runs beside a running instance instead of handing over to it (tests, tools).
  bool non_unique = false;
  // Developer mode in any build, with the page's inspector opened.
  bool devtools = false;
  std::string scene;
  std::string settings;
  // The shell's own configuration folder (settings.json, scenes/start.json); --settings and
  // --scene override its single files.
  std::string config;
  // The packaged web content, the local server's fallback.
  std::string packaged;
  std::string cache;
  std::string data;
  // In place of the settings file's listenPort.
  std::optional<int> port;
  // The game and cloud server in place of the release target's.
  std::string server;
  std::string log;
  // The dialog preview: the dialog shown alone ("KIND:CODE"), in place of the game.
  std::string show_dialog;
  // The language the device reports (and the dialog preview's), in place of the session's.
  std::string locale;
  // Where the dialog preview or the demo run saves the window as PNG.
  std::string screenshot;
  // The demo run's report file.
  std::string report;
  // The run ends by itself this many seconds after its start.
  std::optional<double> exit_after;
  // The demo run: waits this many seconds at most for the game page to show.
  std::optional<double> until_visible;
};

}  // namespace tobble
