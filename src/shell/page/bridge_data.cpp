/*
 * Turns one page message into a BridgeData and checks a command's condition against it. Parsing
 * works without exceptions: each failure returns false with a reason, and the members read before
 * it stay filled. Members are checked by JSON type whatever the command, so a wrong type refuses
 * the message even if the command would not use that member.
 */
#include "shell/page/bridge_data.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace tobble {
namespace {

using nlohmann::json;

// Absent and null both succeed and leave the output untouched. The error text is set on a wrong
// type alone.
bool Text(const json& o, const char* key, std::optional<std::string>& out, std::string& error) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) {
    error = std::string("member '") + key + "' must be a string";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

}  // namespace

bool Holds(BridgeCondition condition, const BridgeData& d) {
  switch (condition) {
    case BridgeCondition::None:
      return true;
    case BridgeCondition::NamePresent:
      return d.HasName();
    case BridgeCondition::NameNotEmpty:
      return d.NameNotEmpty();
  }
  // Reached only by a value outside the enum, which then counts as not met.
  return false;
}

const char* ToText(BridgeCondition condition) {
  switch (condition) {
    case BridgeCondition::None:
      return "";
    case BridgeCondition::NamePresent:
      return "name present";
    case BridgeCondition::NameNotEmpty:
      return "name not empty";
  }
  return "";
}

bool ParseBridgeData(const std::string& msg, BridgeData& out, std::string& error) {
  // Cleared first, so a reused object carries nothing over from an earlier message.
  out = BridgeData{};
  json o = json::parse(msg, nullptr, /*allow_exceptions=*/false);
  if (o.is_discarded()) {
    error = "not JSON";
    return false;
  }
  if (!o.is_object()) {
    error = "not a JSON object";
    return false;
  }
  // The || chain stops at the first bad member, which makes the order matter: the type comes first
  // and survives a later refusal.
  if (!Text(o, "type", out.type, error) || !Text(o, "name", out.name, error) ||
      !Text(o, "session", out.session, error) || !Text(o, "displayId", out.displayId, error) ||
      !Text(o, "callback", out.callback, error) || !Text(o, "unloaded", out.unloaded, error) ||
      !Text(o, "closed", out.closed, error))
    return false;
  if (auto it = o.find("time"); it != o.end() && !it->is_null()) {
    if (!it->is_number()) {
      error = "member 'time' must be a number";
      return false;
    }
    out.time = static_cast<float>(it->get<double>());
  }
  if (auto it = o.find("loop"); it != o.end() && !it->is_null()) {
    if (!it->is_boolean()) {
      error = "member 'loop' must be true or false";
      return false;
    }
    out.loop = it->get<bool>();
  }
  if (auto it = o.find("value"); it != o.end() && !it->is_null()) {
    bool ok = false;
    if (it->is_number_integer()) {
      if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        // The parser stores non-negative integers as unsigned. They are compared before narrowing:
        // 2147483647 is accepted, 2147483648 refused.
        ok = u <= static_cast<std::uint64_t>(std::numeric_limits<int>::max());
        if (ok) out.value = static_cast<int>(u);
      } else {
        auto i = it->get<std::int64_t>();
        ok = i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max();
        if (ok) out.value = static_cast<int>(i);
      }
    } else if (it->is_number_float()) {
      // Script numbers are doubles: 3.0 is an integer, 3.5 is not.
      double d = it->get<double>();
      // The range is tested before the cast, because converting a double that does not fit an int
      // is undefined. So 3.0 gives 3, while 3.5 and 1e10 are refused.
      ok = std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<int>::min() &&
           d <= std::numeric_limits<int>::max();
      if (ok) out.value = static_cast<int>(d);
    }
    // Still false for a string, boolean, array or object as well, since none of the number
    // branches ran.
    if (!ok) {
      error = "member 'value' must be a 32-bit whole number";
      return false;
    }
  }
  return true;
}

}  // namespace tobble
