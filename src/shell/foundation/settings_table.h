#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tobble {

class DuplicateKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class KeyNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace Serialize {

template <typename TKey, typename TValue>
struct KeyAndValue {
  TKey Key{};
  TValue Value{};
  KeyAndValue() = default;
  KeyAndValue(TKey key, TValue value) : Key(std::move(key)), Value(std::move(value)) {}
  explicit KeyAndValue(const std::pair<TKey, TValue>& pair) : Key(pair.first), Value(pair.second) {}
};

// Rows in configuration order, turned into a dictionary on first use and then kept.
template <typename TKey, typename TValue, typename Type>
class TableBase {
 public:
  using Dictionary = std::unordered_map<TKey, TValue>;

  std::vector<Type> list;

  const Dictionary& GetTable() {
    if (!table_) table_ = ConvertListToDictionary(list);
    return *table_;
  }
  const std::vector<Type>& GetList() const { return list; }

  // The value under `key`; a missing key raises KeyNotFoundError.
  const TValue& At(const TKey& key) {
    const auto& t = GetTable();
    auto it = t.find(key);
    if (it == t.end()) throw KeyNotFoundError("no row for key '" + std::string(key) + "'");
    return it->second;
  }

 private:
  static Dictionary ConvertListToDictionary(const std::vector<Type>& rows) {
    Dictionary d;
    for (const auto& row : rows) {
      if (!d.emplace(row.Key, row.Value).second)
        throw DuplicateKeyError("duplicate key '" + std::string(row.Key) + "' in settings table");
    }
    return d;
  }
  std::optional<Dictionary> table_;
};

}  // namespace Serialize

// The per-target table of strings used by the boot component's settings.
struct EnvironmentPair : Serialize::KeyAndValue<std::string, std::string> {
  using KeyAndValue::KeyAndValue;
};
using Environment = Serialize::TableBase<std::string, std::string, EnvironmentPair>;

// Reads a scene list of {"Key": ..., "Value": ...} rows; throws std::invalid_argument on any
// other shape so the scene loader can name the setting.
Environment EnvironmentFromJson(const nlohmann::json& rows);

}  // namespace tobble
