/*
 * Converts a bundle list between its JSON text and entries in memory. Parse checks one item at a
 * time and stops at the first fault with a ParseError, so a partly valid manifest never comes out.
 * ToJson writes the same two fields that Parse reads, and the order of the entries is kept both
 * ways.
 */
#include "platform/bundles/asset_bundle_manifest.h"

#include <nlohmann/json.hpp>
#include <set>

namespace tobble {

AssetBundleManifest AssetBundleManifest::Parse(std::string_view text) {
  // The last argument turns exceptions off: bad text gives a discarded value, which becomes a
  // ParseError below.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) throw ParseError("manifest is not JSON");
  if (!doc.is_array()) throw ParseError("manifest is not a JSON list");
  std::vector<Entry> entries;
  std::set<std::string> seen;
  for (size_t i = 0; i < doc.size(); ++i) {
    const auto& item = doc[i];
    std::string where = "manifest entry " + std::to_string(i);
    if (!item.is_object()) throw ParseError(where + " is not an object");
    auto name = item.find("name");
    // The type is tested before get_ref, which throws its own exception on a mismatch. The name
    // comes first because the later messages quote it.
    if (name == item.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
      throw ParseError(where + " has no name");
    const std::string& n = name->get_ref<const std::string&>();
    auto hash = item.find("hash");
    if (hash == item.end() || !hash->is_string())
      throw ParseError("manifest lists bundle " + n + " without a hash");
    auto parsed = Hash128::Parse(hash->get_ref<const std::string&>());
    if (!parsed)
      throw ParseError("manifest lists bundle " + n + " with a hash that is not 32 hex digits");
    // insert reports false in second when the name is already in the set.
    if (!seen.insert(n).second) throw ParseError("manifest lists bundle " + n + " twice");
    entries.push_back({n, *parsed});
  }
  return AssetBundleManifest(std::move(entries));
}

std::string AssetBundleManifest::ToJson() const {
  nlohmann::json doc = nlohmann::json::array();
  for (const auto& e : entries_) doc.push_back({{"name", e.name}, {"hash", e.hash.ToString()}});
  return doc.dump(2) + "\n";
}

std::vector<std::string> AssetBundleManifest::GetAllAssetBundles() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& e : entries_) names.push_back(e.name);
  return names;
}

Hash128 AssetBundleManifest::GetAssetBundleHash(const std::string& name) const {
  // The first match wins; in a parsed manifest there can be no other.
  for (const auto& e : entries_)
    if (e.name == name) return e.hash;
  return {};
}

}  // namespace tobble
