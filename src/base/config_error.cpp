/*
 * Reads typed values out of one JSON object of settings, of which the reader keeps its own copy.
 * The getters look a key up through Find and return the caller's fallback when it yields nothing.
 * A value that is present but of the wrong type ends in Fail's ConfigError, never in the fallback.
 */
#include "base/config_error.h"

namespace tobble {

// Null counts as an empty object, so every getter then gives its fallback; a list or a scalar
// throws.
SettingsReader::SettingsReader(const nlohmann::json& values, std::string context)
    : values_(values.is_null() ? nlohmann::json::object() : values), context_(std::move(context)) {
  if (!values_.is_object()) throw ConfigError(context_ + ": settings must be a JSON object");
}

void SettingsReader::Fail(const std::string& key, const std::string& what) const {
  throw ConfigError(context_ + ": setting '" + key + "' " + what);
}

// An explicit null reads as a missing key. The pointer leads into values_, so it must not outlive
// the reader.
const nlohmann::json* SettingsReader::Find(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() || it->is_null() ? nullptr : &*it;
}

bool SettingsReader::Has(const std::string& key) const {
  return Find(key) != nullptr;
}

int SettingsReader::GetInt(const std::string& key, int fallback) const {
  const auto* v = Find(key);
  if (!v) return fallback;
  // 3.0 is refused here because the parser stores it as a float, while GetDouble takes both 3 and
  // 3.0.
  if (!v->is_number_integer()) Fail(key, "must be an integer");
  return v->get<int>();
}

double SettingsReader::GetDouble(const std::string& key, double fallback) const {
  const auto* v = Find(key);
  if (!v) return fallback;
  if (!v->is_number()) Fail(key, "must be a number");
  return v->get<double>();
}

bool SettingsReader::GetBool(const std::string& key, bool fallback) const {
  const auto* v = Find(key);
  if (!v) return fallback;
  if (!v->is_boolean()) Fail(key, "must be true or false");
  return v->get<bool>();
}

std::string SettingsReader::GetString(const std::string& key, const std::string& fallback) const {
  const auto* v = Find(key);
  if (!v) return fallback;
  if (!v->is_string()) Fail(key, "must be a string");
  return v->get<std::string>();
}

nlohmann::json SettingsReader::GetJson(const std::string& key, nlohmann::json::value_t expected,
                                       const nlohmann::json& fallback) const {
  const auto* v = Find(key);
  if (!v) return fallback;
  // Any other `expected`, such as null, lets a value of every type through.
  if (expected == nlohmann::json::value_t::object && !v->is_object())
    Fail(key, "must be an object");
  if (expected == nlohmann::json::value_t::array && !v->is_array()) Fail(key, "must be a list");
  return *v;
}

}  // namespace tobble
