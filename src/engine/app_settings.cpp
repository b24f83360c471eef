/*
 * Loads the JSON settings file and gives the process one current set of settings and of paths.
 * Load checks the type or range of certain keys and throws ConfigError naming the file; the
 * getters look values up later and return a fallback for what is missing or of another type. Both
 * SetCurrent functions write plain globals without a lock, so they have to run before other
 * threads read them.
 */
#include "engine/app_settings.h"

#include <cstdlib>
#include <fstream>

#include "engine/config_error.h"

namespace tobble {
namespace {
// Not owned: the object given to SetCurrent has to outlive its use through Current and
// CurrentOrNull.
const AppSettings* g_settings = nullptr;
AppPaths g_paths;

std::filesystem::path XdgDir(const char* var, const char* home_suffix) {
  // A variable set to nothing counts as unset. With HOME=/home/me and no XDG_CACHE_HOME, Defaults
  // gets /home/me/.cache/tobble for the cache.
  if (const char* v = std::getenv(var); v && *v) return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / home_suffix;
}
}  // namespace

AppSettings AppSettings::Load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw ConfigError("settings file " + file.string() + ": cannot be read");
  nlohmann::json values;
  try {
    values = nlohmann::json::parse(in);
  } catch (const nlohmann::json::parse_error& e) {
    throw ConfigError("settings file " + file.string() + ": not JSON (" + e.what() + ")");
  }
  if (!values.is_object())
    throw ConfigError("settings file " + file.string() + ": must be a JSON object");
  for (const char* key : {"cryptKey", "cryptIV", "appVersion", "packageId"}) {
    if (values.contains(key) && !values[key].is_string())
      throw ConfigError("settings file " + file.string() + ": '" + key + "' must be a string");
  }
  for (const char* key : {"windowWidth", "windowHeight"}) {
    // The type is tested first, as get would throw the JSON library's own exception on a string.
    // 16384 passes; 0 and 800.5 are refused.
    if (values.contains(key) &&
        !(values[key].is_number_integer() && values[key].get<long long>() > 0 &&
          values[key].get<long long>() <= 16384))
      throw ConfigError("settings file " + file.string() + ": '" + key +
                        "' must be a whole number of pixels from 1 to 16384");
  }
  if (auto it = values.find("httpTimeoutSeconds"); it != values.end()) {
    // Anything but a number becomes 0, which the range test below refuses.
    double seconds = it->is_number() ? it->get<double>() : 0;
    if (!(seconds > 0 && seconds <= 86400))
      throw ConfigError(
          "settings file " + file.string() +
          ": 'httpTimeoutSeconds' must be a number of seconds above 0, at most 86400");
  }
  if (values.contains("developmentBuild") && !values["developmentBuild"].is_boolean())
    throw ConfigError("settings file " + file.string() +
                      ": 'developmentBuild' must be true or false");
  return AppSettings(std::move(values));
}

const AppSettings& AppSettings::Current() {
  // Static, so the returned reference stays valid when no settings have been set.
  static const AppSettings empty;
  return g_settings ? *g_settings : empty;
}
void AppSettings::SetCurrent(const AppSettings* settings) {
  g_settings = settings;
}
const AppSettings* AppSettings::CurrentOrNull() {
  return g_settings;
}

std::string AppSettings::GetString(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  return it != values_.end() && it->is_string() ? it->get<std::string>() : fallback;
}
int AppSettings::GetInt(const std::string& key, int fallback) const {
  auto it = values_.find(key);
  // Only a JSON integer counts: 5.0 is held as floating point and gives the fallback.
  return it != values_.end() && it->is_number_integer() ? it->get<int>() : fallback;
}
bool AppSettings::GetBool(const std::string& key, bool fallback) const {
  auto it = values_.find(key);
  return it != values_.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

double AppSettings::httpTimeoutSeconds() const {
  auto it = values_.find("httpTimeoutSeconds");
  if (it == values_.end() || !it->is_number() || !(it->get<double>() > 0)) return 30;
  return it->get<double>();
}

const AppPaths& AppPaths::Current() {
  return g_paths;
}
void AppPaths::SetCurrent(const AppPaths& paths) {
  g_paths = paths;
}

AppPaths AppPaths::Defaults(const std::filesystem::path& packaged) {
  return {packaged, XdgDir("XDG_CACHE_HOME", ".cache") / "tobble",
          XdgDir("XDG_DATA_HOME", ".local/share") / "tobble"};
}

}  // namespace tobble
