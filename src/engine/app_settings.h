#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/app_options.h"

namespace tobble {

// The build settings file: cipher key and vector, support addresses, store ids, package id, app
// version, development-build flag and whatever later parts read from it. Secrets live here,
// never in code.
class AppSettings {
 public:
  AppSettings() = default;
  explicit AppSettings(nlohmann::json values) : values_(std::move(values)) {}
  // Throws ConfigError naming the file when it is missing or not a JSON object.
  static AppSettings Load(const std::filesystem::path& file);

  static const AppSettings& Current();
  static void SetCurrent(const AppSettings* settings);
  static const AppSettings* CurrentOrNull();

  std::string GetString(const std::string& key, const std::string& fallback = "") const;
  int GetInt(const std::string& key, int fallback = 0) const;
  bool GetBool(const std::string& key, bool fallback = false) const;
  const nlohmann::json& Raw() const { return values_; }
  nlohmann::json& Mutable() { return values_; }
  // The command line's choices for this run (none in a test that sets nothing).
  const AppOptions& options() const { return options_; }
  AppOptions& MutableOptions() { return options_; }

  std::string appVersion() const { return GetString("appVersion", "1.0.0"); }
  std::string packageId() const { return GetString("packageId", "com.example.tobble"); }
  bool developmentBuild() const { return GetBool("developmentBuild", false); }
  // How long one request to the game or content server may take in all, connecting included.
  double httpTimeoutSeconds() const;

 private:
  nlohmann::json values_ = nlohmann::json::object();
  AppOptions options_;
};

class ScopedAppSettings {
 public:
  explicit ScopedAppSettings(AppSettings settings)
      : settings_(std::move(settings)), previous_(AppSettings::CurrentOrNull()) {
    AppSettings::SetCurrent(&settings_);
  }
  ~ScopedAppSettings() { AppSettings::SetCurrent(previous_); }
  AppSettings& get() { return settings_; }

 private:
  AppSettings settings_;
  const AppSettings* previous_;
};

// The app's three directories: packaged files (read-only install data), the content root
// (temporary cache) and the persistent data directory.
struct AppPaths {
  std::filesystem::path packaged;
  std::filesystem::path cache;
  std::filesystem::path data;

  static const AppPaths& Current();
  static void SetCurrent(const AppPaths& paths);
  // $XDG_CACHE_HOME/tobble and $XDG_DATA_HOME/tobble, with the usual fallbacks under $HOME.
  static AppPaths Defaults(const std::filesystem::path& packaged);
};

}  // namespace tobble
