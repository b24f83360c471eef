/*
 * Keeps the server's run-time switches and converts them from and to JSON. Apply checks a patch
 * key by key on a copy, with ParseFault building the fault entries, and replaces the live state
 * only at the end. ToJson writes the switches in the shape Apply reads, while FaultFor and
 * JsFilesText serve the code that answers requests. Remember maintains a bounded request history
 * that Apply carries over and ToJson leaves out.
 */
#include "dev_state.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

namespace devserver {
namespace {

// Starts from the default Fault, so a patch replaces an earlier fault of that name and does not
// merge with it: {"status": 500} followed by {"cut": true} ends as status 200 with cut set.
Fault ParseFault(const std::string& name, const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument("fault '" + name + "' must be an object or null");
  Fault f;
  // The integer test comes first, so the range comparison sees only whole numbers; 500.0 is
  // refused.
  if (auto it = j.find("status"); it != j.end()) {
    if (!it->is_number_integer() || *it < 100 || *it > 599)
      throw std::invalid_argument("fault '" + name + "': status must be 100..599");
    f.status = it->get<int>();
  }
  if (auto it = j.find("body"); it != j.end()) {
    if (!it->is_string()) throw std::invalid_argument("fault '" + name + "': body must be text");
    f.body = it->get<std::string>();
  }
  for (auto [key, flag] : {std::pair{"cut", &f.cut}, {"hang", &f.hang}, {"trickle", &f.trickle}}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_boolean())
      throw std::invalid_argument("fault '" + name + "': " + key + " must be bool");
    *flag = it->get<bool>();
  }
  // cutAfter is a long long and is written through its pointer. The other two are ints, so their
  // null pointer sends them to the clamping branches below. The lower bound of 1 for paceBytes
  // rules out pieces that would make no progress.
  for (auto [key, low, field] : {std::tuple{"paceMs", 0LL, static_cast<long long*>(nullptr)},
                                 std::tuple{"paceBytes", 1LL, static_cast<long long*>(nullptr)},
                                 std::tuple{"cutAfter", -1LL, &f.cutAfter}}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_number_integer() || it->get<long long>() < low || it->get<long long>() > 1LL << 40)
      throw std::invalid_argument("fault '" + name + "': " + key +
                                  " must be a whole number of at least " + std::to_string(low));
    // Large values are clamped rather than refused: a paceMs of 90000 becomes 60000, and paceBytes
    // stops at 1 << 24, or 16777216. Both limits fit an int, so the casts lose nothing.
    const long long value = it->get<long long>();
    if (field)
      *field = value;
    else if (std::string_view(key) == "paceMs")
      f.paceMs = static_cast<int>(std::min(value, 60000LL));
    else
      f.paceBytes = static_cast<int>(std::min(value, 1LL << 24));
  }
  // The bools add up as integers, so two set flags give 2 and are refused.
  if (f.cut + f.hang + f.trickle > 1)
    throw std::invalid_argument("fault '" + name + "': cut, hang and trickle exclude each other");
  return f;
}

}  // namespace

void DevState::Apply(const nlohmann::json& patch) {
  if (!patch.is_object()) throw std::invalid_argument("state must be a JSON object");
  // Any throw below leaves *this untouched, even when earlier keys of the same patch were valid.
  DevState next = *this;  // switches only; `recent` goes along unchanged
  for (const auto& [key, value] : patch.items()) {
    if (key == "maintenance") {
      if (!value.is_boolean()) throw std::invalid_argument("maintenance must be true or false");
      next.maintenance = value.get<bool>();
    } else if (key == "minimum_version") {
      // Any text: a version that is not of the form is a case the client must survive.
      if (!value.is_string()) throw std::invalid_argument("minimum_version must be text");
      next.minimumVersion = value.get<std::string>();
    } else if (key == "js_files") {
      if (!value.is_array()) throw std::invalid_argument("js_files must be an array of names");
      // The new list replaces the old one whole; names are not appended.
      std::vector<std::string> files;
      for (const auto& f : value) {
        if (!f.is_string()) throw std::invalid_argument("js_files must be an array of names");
        files.push_back(f.get<std::string>());
      }
      next.jsFiles = std::move(files);
    } else if (key == "contents") {
      if (!value.is_string()) throw std::invalid_argument("contents must be text");
      next.contents = value.get<std::string>();
    } else if (key == "contentVersion") {
      if (!value.is_string()) throw std::invalid_argument("contentVersion must be text");
      next.contentVersion = value.get<std::string>();
    } else if (key == "faults") {
      if (!value.is_object()) throw std::invalid_argument("faults must be an object");
      // Faults are patched by name: null removes one, an object sets it, and names not mentioned
      // stay as they are. Removing an absent name does nothing.
      for (const auto& [name, f] : value.items()) {
        if (f.is_null())
          next.faults.erase(name);
        else
          next.faults[name] = ParseFault(name, f);
      }
    } else if (key == "analytics" || key == "remote_config") {
      // Only these two keys are stored in `extra`, with their members unchecked.
      if (value.is_null())
        next.extra.erase(key);
      else if (value.is_object())
        next.extra[key] = value;
      else
        throw std::invalid_argument(key + " must be an object or null");
    } else {
      // An unknown key is an error, so a misspelt switch is reported instead of being ignored.
      throw std::invalid_argument("unknown switch '" + key +
                                  "' (known: maintenance, minimum_version, js_files, contents, "
                                  "contentVersion, faults, analytics, remote_config)");
    }
  }
  *this = std::move(next);
}

nlohmann::json DevState::ToJson() const {
  nlohmann::json faults_json = nlohmann::json::object();
  for (const auto& [name, f] : faults) {
    nlohmann::json j = {{"status", f.status},    {"cut", f.cut},       {"hang", f.hang},
                        {"trickle", f.trickle},  {"paceMs", f.paceMs}, {"paceBytes", f.paceBytes},
                        {"cutAfter", f.cutAfter}};
    // An unset body is left out rather than written as null, because ParseFault accepts text only
    // and would refuse the output if it were posted back.
    if (f.body) j["body"] = *f.body;
    faults_json[name] = j;
  }
  // The named switches are written over a copy of `extra`, so they win if a key occurs in both.
  nlohmann::json out = extra;
  out["maintenance"] = maintenance;
  out["minimum_version"] = minimumVersion;
  out["js_files"] = jsFiles;
  out["contents"] = contents;
  out["contentVersion"] = contentVersion;
  out["faults"] = faults_json;
  return out;
}

std::string DevState::JsFilesText() const {
  // The list becomes one string, such as ["app/game.min.js"] with its brackets and quotes.
  return nlohmann::json(jsFiles).dump();
}

// The pointer leads into `faults`. It must not be kept across Apply, which replaces the whole map.
const Fault* DevState::FaultFor(const std::string& exchange) const {
  auto it = faults.find(exchange);
  return it == faults.end() ? nullptr : &it->second;
}

// Once 100 entries are held, adding another drops the oldest.
void DevState::Remember(nlohmann::json request) {
  recent.push_back(std::move(request));
  while (recent.size() > kRecentLimit) recent.pop_front();
}

}  // namespace devserver
