#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tobble {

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
  std::optional<int> port;
  std::string server;
  std::string log;
  // Flags of later facilities, kept by name (for example "show-dialog", "locale").
  std::vector<std::pair<std::string, std::string>> extra;
};

// Parses argv; throws ConfigError with a one-line message on a bad or unknown flag.
AppOptions ParseOptions(const std::vector<std::string>& args);
std::string UsageText();

}  // namespace tobble
