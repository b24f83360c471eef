/*
 * Reads setting rows from JSON and converts release targets to and from the keys used to look them
 * up. A repeated key passes here and raises DuplicateKeyError only at the table's first lookup.
 */
#include "shell/foundation/settings_table.h"
#include "shell/foundation/release_target.h"

namespace tobble {

Environment EnvironmentFromJson(const nlohmann::json& rows) {
  if (!rows.is_array()) throw std::invalid_argument("must be a list of {\"Key\", \"Value\"} rows");
  Environment table;
  for (const auto& row : rows) {
    // The presence checks come first because operator[] on a const json requires the key to exist.
    if (!row.is_object() || !row.contains("Key") || !row.contains("Value") ||
        !row["Key"].is_string() || !row["Value"].is_string())
      throw std::invalid_argument("every row needs a string \"Key\" and a string \"Value\"");
    table.list.emplace_back(row["Key"].get<std::string>(), row["Value"].get<std::string>());
  }
  return table;
}

std::string ToName(ReleaseTarget target) {
  switch (target) {
    case ReleaseTarget::develop:
      return "develop";
    case ReleaseTarget::stage:
      return "stage";
    case ReleaseTarget::release:
      return "release";
    case ReleaseTarget::devcont:
      return "devcont";
  }
  // Reached only by a value outside the named targets, such as a cast integer.
  return "develop";
}

ReleaseTarget ReleaseTargetFromName(const std::string& name) {
  for (auto t : {ReleaseTarget::develop, ReleaseTarget::stage, ReleaseTarget::release,
                 ReleaseTarget::devcont}) {
    // The match is exact: "stage" and "1" both give stage, while "Stage" and "01" throw.
    if (name == ToName(t) || name == std::to_string(static_cast<int>(t))) return t;
  }
  throw std::invalid_argument("unknown release target '" + name + "'");
}

}  // namespace tobble
