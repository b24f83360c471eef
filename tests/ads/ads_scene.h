#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "foundation/session.h"

namespace tobble::testing {

// Rows for every release target: "<prefix>-develop", "<prefix>-stage", ...
inline nlohmann::json TargetRows(const std::string& prefix) {
  nlohmann::json rows = nlohmann::json::array();
  for (const char* t : {"develop", "stage", "release", "devcont"})
    rows.push_back({{"Key", t}, {"Value", prefix + "-" + t}});
  return rows;
}

// The services the ads adapter works with: app data, the dialogs and the adapter itself; the
// open session gets `target` and the ad unit id tables.
inline nlohmann::json AdsScene(const std::string& target = "develop") {
  auto& session = Session::Current();
  session.SetTarget(ReleaseTargetFromName(target));
  session.tables().InterstitialAdUnitIDAndroid = EnvironmentFromJson(TargetRows("interstitial"));
  session.tables().RewardedVideoAdUnitIDAndroid = EnvironmentFromJson(TargetRows("rewarded"));
  session.tables().AppURL = EnvironmentFromJson(TargetRows("http://app"));
  session.tables().ApiURL = EnvironmentFromJson(TargetRows("http://api"));
  return {{"name", "ads"},
          {"objects",
           {{{"name", "GameData"}, {"components", {{{"type", "GameData"}}}}},
            {{"name", "DialogManager"}, {"components", {{{"type", "DialogManager"}}}}},
            {{"name", "AdMob"}, {"components", {{{"type", "AdMob"}}}}}}}};
}

}  // namespace tobble::testing
