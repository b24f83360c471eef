#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tobble::testing {

// Rows for every release target: "<prefix>-develop", "<prefix>-stage", ...
inline nlohmann::json TargetRows(const std::string& prefix) {
  nlohmann::json rows = nlohmann::json::array();
  for (const char* t : {"develop", "stage", "release", "devcont"})
    rows.push_back({{"Key", t}, {"Value", prefix + "-" + t}});
  return rows;
}

// The services the ads adapter works with: app data, the boot controller with its ad unit id
// tables, the dialogs and the adapter itself.
inline nlohmann::json AdsScene(const std::string& target = "develop") {
  nlohmann::json controller = {{"type", "GameController"},
                               {"Target", target},
                               {"InterstitialAdUnitIDAndroid", TargetRows("interstitial")},
                               {"RewardedVideoAdUnitIDAndroid", TargetRows("rewarded")},
                               {"AppURL", TargetRows("http://app")},
                               {"ApiURL", TargetRows("http://api")}};
  return {{"name", "ads"},
          {"objects",
           {{{"name", "GameData"}, {"components", {{{"type", "GameData"}}}}},
            {{"name", "GameController"}, {"components", {controller}}},
            {{"name", "DialogManager"}, {"components", {{{"type", "DialogManager"}}}}},
            {{"name", "AdMob"}, {"components", {{{"type", "AdMob"}}}}}}}};
}

}  // namespace tobble::testing
