#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/brand.h"
#include "base/scoped_current.h"
#include "platform/app_options.h"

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

  // The settings installed (ScopedAppSettings), else empty ones.
  static const AppSettings& Current();
  static const AppSettings* CurrentOrNull() { return tobble::Current<const AppSettings>(); }

  std::string GetString(const std::string& key, const std::string& fallback = "") const;
  int GetInt(const std::string& key, int fallback = 0) const;
  bool GetBool(const std::string& key, bool fallback = false) const;
  const nlohmann::json& Raw() const { return values_; }
  nlohmann::json& Mutable() { return values_; }
  // The command line's choices for this run (none in a test that sets nothing).
  const AppOptions& options() const { return options_; }
  AppOptions& MutableOptions() { return options_; }

  std::string appVersion() const { return GetString("appVersion", brand::kVersion); }
  std::string packageId() const { return GetString("packageId", brand::kId); }
  bool DevelopmentBuild() const { return GetBool("developmentBuild", false); }
  // How long one request to the game or content server may take in all, connecting included.
  double HttpTimeoutSeconds() const;
  // How long a file fetched from the content server is answered before it is asked about again.
  double ContentRecheckSeconds() const;

 private:
  nlohmann::json values_ = nlohmann::json::object();
  AppOptions options_;
};

// Holds the settings and installs them for its lifetime.
using ScopedAppSettings = ScopedOwnedCurrent<AppSettings, const AppSettings>;

// The app's three directories: packaged files (read-only install data), the content root
// (temporary cache) and the persistent data directory.
struct AppPaths {
  std::filesystem::path packaged;
  std::filesystem::path cache;
  std::filesystem::path data;

  // The paths installed (ScopedAppPaths), else three empty ones.
  static const AppPaths& Current();
  // $XDG_CACHE_HOME/<brand folder> and $XDG_DATA_HOME/<brand folder>, with the usual fallbacks
  // under $HOME.
  static AppPaths Defaults(const std::filesystem::path& packaged);
  // $XDG_STATE_HOME/tobble/tobble.log (~/.local/state when the variable is not set).
  static std::filesystem::path DefaultLogFile();
};

// Holds the paths and installs them for its lifetime.
using ScopedAppPaths = ScopedOwnedCurrent<AppPaths, const AppPaths>;

}  // namespace tobble
