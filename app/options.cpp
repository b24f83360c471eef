/*
 * Turns the argument list into an AppOptions in one pass from left to right, throwing ConfigError
 * at the first argument that does not fit. ParseOptions matches most flags by name itself and
 * leaves the rest to TextFlag and SecondsFlag, which answer with a pointer to the field to fill.
 * Server, port and seconds values are checked on the way, so an AppOptions that is returned holds
 * only values that passed. When a flag is repeated, the later value replaces the earlier one.
 */
#include "options.h"

#include <glib.h>

#include <memory>
#include <optional>

#include "base/brand.h"
#include "base/config_error.h"
#include "base/port_number.h"

namespace tobble {
namespace {
// The flags that take a text, and those that take a number of seconds.
std::string* TextFlag(AppOptions& o, const std::string& flag) {
  if (flag == "--show-dialog") return &o.show_dialog;
  if (flag == "--locale") return &o.locale;
  if (flag == "--screenshot") return &o.screenshot;
  if (flag == "--report") return &o.report;
  return nullptr;
}

// Same contract as TextFlag: the pointer leads into `o`, and null means the flag belongs
// elsewhere, so the caller's chain goes on to its next case.
std::optional<double>* SecondsFlag(AppOptions& o, const std::string& flag) {
  if (flag == "--exit-after") return &o.exit_after;
  if (flag == "--until-visible") return &o.until_visible;
  return nullptr;
}

bool IsPositiveSeconds(const std::string& text) {
  size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  // stod stops at the first character it cannot use, so "5s" gives 5 with used 1 of 2 and is
  // refused. NaN fails the first comparison and infinity the second.
  return used == text.size() && v > 0 && v < 1e7;
}

// http or https, a host, and nothing a URL parser would refuse.
bool IsWebAddress(const std::string& text) {
  // Owns the parsed URI; the scheme and host read below point into it, so they are used before it
  // goes.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr), &g_uri_unref);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  return scheme &&
         (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
         host && *host;
}
}  // namespace

std::string UsageText() {
  const std::string program = brand::kProgram;
  // 8 is "usage: " (7) plus the space after the program name, which lines the later rows up under
  // the first bracket.
  const std::string pad(program.size() + 8, ' ');
  return "usage: " + program + " [--headless] [--config DIR] [--scene FILE] [--settings FILE]\n" +
         pad + "[--packaged DIR] [--cache DIR] [--data DIR] [--port N] [--server URL]\n" + pad +
         "[--log FILE]\n" + pad + "[--show-dialog KIND:CODE] [--locale TAG] [--screenshot PNG]\n" +
         pad + "[--offline] [--devtools] [--until-visible SECONDS] [--report FILE]\n" + pad +
         "[--non-unique]\n" + pad + "[--exit-after SECONDS]\n" + pad + "[--help] [--version]\n";
}

AppOptions ParseOptions(const std::vector<std::string>& args) {
  AppOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool inline_value = false;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inline_value = true;
    }
    // Moves `i` past the argument it takes, so call it once per flag. The argument is taken as it
    // stands, even if it starts with "--".
    auto next = [&]() -> std::string {
      if (inline_value) return value;
      if (i + 1 >= args.size()) throw ConfigError("option " + arg + " needs a value");
      return args[++i];
    };
    if (arg == "--headless")
      o.headless = true;
    else if (arg == "--offline")
      o.offline = true;
    else if (arg == "--non-unique")
      o.non_unique = true;
    else if (arg == "--devtools")
      o.devtools = true;
    else if (arg == "--help" || arg == "-h")
      o.help = true;
    else if (arg == "--version")
      o.version = true;
    else if (arg == "--scene")
      o.scene = next();
    else if (arg == "--settings")
      o.settings = next();
    else if (arg == "--config")
      o.config = next();
    else if (arg == "--packaged")
      o.packaged = next();
    else if (arg == "--cache")
      o.cache = next();
    else if (arg == "--data")
      o.data = next();
    else if (arg == "--server") {
      o.server = next();
      if (!IsWebAddress(o.server))
        throw ConfigError("option --server needs an http or https address with a host, not '" +
                          o.server + "'");
    } else if (arg == "--log")
      o.log = next();
    else if (arg == "--port") {
      std::string v = next();
      auto port = ParsePort(v);
      if (!port) throw ConfigError("option --port needs a number from 0 to 65535, not '" + v + "'");
      o.port = *port;
    } else if (std::string* text = TextFlag(o, arg)) {
      *text = next();
    } else if (std::optional<double>* seconds = SecondsFlag(o, arg)) {
      std::string v = next();
      if (!IsPositiveSeconds(v))
        throw ConfigError("option " + arg + " needs a number of seconds above 0, not '" + v + "'");
      *seconds = std::stod(v);
    } else {
      // Bare words end up here too, as no positional arguments are accepted.
      throw ConfigError("unknown option '" + arg + "' (see --help)");
    }
  }
  return o;
}

}  // namespace tobble
