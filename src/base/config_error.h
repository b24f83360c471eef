#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace tobble {

// A scene, settings or command-line problem that the user must fix; main() prints it and exits 1.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed access to one JSON object of settings; every wrong type names the file, the owner and
// the key, so a broken scene file points straight at its fault.
class SettingsReader {
 public:
  SettingsReader(const nlohmann::json& values, std::string context);

  bool Has(const std::string& key) const;
  int GetInt(const std::string& key, int fallback) const;
  double GetDouble(const std::string& key, double fallback) const;
  bool GetBool(const std::string& key, bool fallback) const;
  std::string GetString(const std::string& key, const std::string& fallback) const;
  // Any JSON value; `expected` (object or array) is checked when given.
  nlohmann::json GetJson(const std::string& key, nlohmann::json::value_t expected,
                         const nlohmann::json& fallback) const;

  const nlohmann::json& Raw() const { return values_; }
  const std::string& Context() const { return context_; }
  [[noreturn]] void Fail(const std::string& key, const std::string& what) const;

 private:
  const nlohmann::json* Find(const std::string& key) const;
  nlohmann::json values_;
  std::string context_;
};

}  // namespace tobble
