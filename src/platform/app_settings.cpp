/*
 * Reads a JSON settings file, refuses it with a ConfigError at the first value of the wrong form,
 * and answers typed lookups from it afterwards. Load checks in a fixed order: the file opens, the
 * text parses, the top level is an object, the listed keys have their forms, and the cipher
 * strings have their lengths. Lookups test the type again and fall back, since the JSON can also
 * be passed in or edited without Load. The directory paths are worked out separately, from
 * environment variables, and both kinds of data are reached through Current, which gives an empty
 * object when none is installed.
 */
#include "platform/app_settings.h"

#include <cstdlib>
#include <fstream>
#include <tuple>

#include "base/config_error.h"

namespace tobble {
namespace {
// An empty variable counts as unset. With `var` unset and HOME=/home/u, the suffix ".cache" gives
// /home/u/.cache; with HOME unset or empty as well it gives /tmp/.cache. The suffix is not added
// when `var` itself supplies the directory.
std::filesystem::path XdgDir(const char* var, const char* home_suffix) {
  if (const char* v = std::getenv(var); v && *v) return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / home_suffix;
}
}  // namespace

namespace {

// What a setting of the file must be, when it is there.
enum class Form { Text, Flag, Object, Pixels, Seconds, Port, MiB, LogKiB, LogFiles };

struct Rule {
  const char* key;
  Form form;
};

// Keys not listed here pass Load unchecked, so a new setting needs a row to be validated. A listed
// key may be absent, but an explicit null counts as present and is refused.
constexpr Rule kRules[] = {
    {"cryptKey", Form::Text},
    {"cryptIV", Form::Text},
    {"appVersion", Form::Text},
    {"packageId", Form::Text},
    {"windowTitle", Form::Text},
    {"supportMail", Form::Text},
    {"supportMailJa", Form::Text},
    {"supportMailZh", Form::Text},
    {"appStoreId", Form::Text},
    {"developmentBuild", Form::Flag},
    {"ads", Form::Object},
    {"cloud", Form::Object},
    {"windowWidth", Form::Pixels},
    {"windowHeight", Form::Pixels},
    {"listenPort", Form::Port},
    {"httpTimeoutSeconds", Form::Seconds},
    {"unpackLimitMiB", Form::MiB},
    {"logFileKiB", Form::LogKiB},
    {"logFileCount", Form::LogFiles},
    {"contentRecheckSeconds", Form::Seconds},
};

// Both bounds are included. A number written with a fraction part, such as 800.0, is stored as
// floating point and fails. An unsigned value too big for long long turns negative in the
// conversion, so it falls below `low` in the calls here, which use 0 or 1.
bool WholeIn(const nlohmann::json& v, long long low, long long high) {
  return v.is_number_integer() && v.get<long long>() >= low && v.get<long long>() <= high;
}

// Empty when `value` has the form; otherwise what it must be.
std::string Mismatch(const nlohmann::json& value, Form form) {
  switch (form) {
    case Form::Text:
      return value.is_string() ? "" : "must be a string";
    case Form::Flag:
      return value.is_boolean() ? "" : "must be true or false";
    case Form::Object:
      return value.is_object() ? "" : "must be a JSON object";
    case Form::Pixels:
      return WholeIn(value, 1, 16384) ? "" : "must be a whole number of pixels from 1 to 16384";
    case Form::Port:
      return WholeIn(value, 0, 65535) ? "" : "must be a port number from 0 to 65535";
    case Form::MiB:
      return WholeIn(value, 0, 1 << 20) ? "" : "must be a whole number of MiB, 0 or more";
    case Form::LogKiB:
      return WholeIn(value, 1, 1 << 20) ? "" : "must be a whole number of KiB from 1 to 1048576";
    case Form::LogFiles:
      return WholeIn(value, 1, 100) ? "" : "must be a whole number of files from 1 to 100";
    case Form::Seconds: {
      // Anything that is not a number becomes 0, which the test below refuses, so one message
      // serves both a wrong type and a wrong range. Fractions such as 0.5 pass.
      const double seconds = value.is_number() ? value.get<double>() : 0;
      return seconds > 0 && seconds <= 86400 ? ""
                                             : "must be a number of seconds above 0, at most 86400";
    }
  }
  return "";
}

// The stored id's cipher cannot work without its key and vector, so a file without them stops
// the start before anything reaches the server.
void RequireCipher(const nlohmann::json& values, const std::string& where) {
  // Both strings are required, unlike the other rows of kRules.
  for (auto [key, length, what] : {std::tuple{"cryptKey", size_t{32}, "key"},
                                   std::tuple{"cryptIV", size_t{16}, "initialisation vector"}}) {
    auto it = values.find(key);
    if (it == values.end())
      throw ConfigError(where + ": '" + key + "' is missing (the " + std::to_string(length) +
                        "-character " + what + " of the stored id's cipher)");
    // The get would throw a JSON type error on a value that is not a string; Load has run the Text
    // rule by now. The size counts UTF-8 bytes, so 32 characters with one two-byte letter among
    // them give 33 and are refused.
    const size_t got = it->get<std::string>().size();
    if (got != length)
      throw ConfigError(where + ": '" + key + "' must be " + std::to_string(length) +
                        " ASCII characters, not " + std::to_string(got) + " bytes");
  }
}

}  // namespace

AppSettings AppSettings::Load(const std::filesystem::path& file) {
  const std::string where = "settings file " + file.string();
  std::ifstream in(file);
  if (!in) throw ConfigError(where + ": cannot be read");
  nlohmann::json values;
  try {
    // Only parse errors are turned into ConfigError here. An empty file is one of them.
    values = nlohmann::json::parse(in);
  } catch (const nlohmann::json::parse_error& e) {
    throw ConfigError(where + ": not JSON (" + e.what() + ")");
  }
  if (!values.is_object()) throw ConfigError(where + ": must be a JSON object");
  for (const Rule& rule : kRules) {
    auto it = values.find(rule.key);
    if (it == values.end()) continue;
    if (std::string wrong = Mismatch(*it, rule.form); !wrong.empty())
      throw ConfigError(where + ": '" + rule.key + "' " + wrong);
  }
  // Must follow the loop above, which has proved that the cipher values are strings if they are
  // there.
  RequireCipher(values, where);
  return AppSettings(std::move(values));
}

const AppSettings& AppSettings::Current() {
  // A static, so that the reference returned stays valid after the call.
  static const AppSettings empty;
  const AppSettings* installed = CurrentOrNull();
  return installed ? *installed : empty;
}

// A value of another type gives the fallback, just as a missing key does; nothing is converted, so
// the number 5 is not returned as "5".
std::string AppSettings::GetString(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  return it != values_.end() && it->is_string() ? it->get<std::string>() : fallback;
}
int AppSettings::GetInt(const std::string& key, int fallback) const {
  auto it = values_.find(key);
  return it != values_.end() && it->is_number_integer() ? it->get<int>() : fallback;
}
bool AppSettings::GetBool(const std::string& key, bool fallback) const {
  auto it = values_.find(key);
  return it != values_.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

double AppSettings::HttpTimeoutSeconds() const {
  auto it = values_.find("httpTimeoutSeconds");
  // Zero or a negative number gives the default of 30 too, which matters for values set through
  // Mutable, as Load would have refused them. Writing the test as a negated "above 0" also catches
  // NaN.
  if (it == values_.end() || !it->is_number() || !(it->get<double>() > 0)) return 30;
  return it->get<double>();
}

double AppSettings::ContentRecheckSeconds() const {
  auto it = values_.find("contentRecheckSeconds");
  // The same rule as for the HTTP timeout, with an hour as the default.
  if (it == values_.end() || !it->is_number() || !(it->get<double>() > 0)) return 3600;
  return it->get<double>();
}

const AppPaths& AppPaths::Current() {
  static const AppPaths none;
  const AppPaths* installed = tobble::Current<const AppPaths>();
  return installed ? *installed : none;
}

// Only builds the paths; no directory is created here. `packaged` is passed on unchanged.
AppPaths AppPaths::Defaults(const std::filesystem::path& packaged) {
  return {packaged, XdgDir("XDG_CACHE_HOME", ".cache") / brand::kFolder,
          XdgDir("XDG_DATA_HOME", ".local/share") / brand::kFolder};
}

std::filesystem::path AppPaths::DefaultLogFile() {
  return XdgDir("XDG_STATE_HOME", ".local/state") / brand::kFolder /
         (std::string(brand::kFolder) + ".log");
}

}  // namespace tobble
