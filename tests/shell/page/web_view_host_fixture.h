// The host fixture with a cloud service that never sends, shared by the web view manager suites.
#pragma once

#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "services/cloud/cloud_services.h"
#include "services/cloud/cloud_store.h"
#include "shell/dialogs/dialog_manager.h"

namespace tobble::testing {

using nlohmann::json;

inline const json kPrimary = {{"primary", true}, {"timerCount", 1.0}};
inline const json kOther = {{"primary", false}, {"timerCount", 1.0}};

class WebViewHostTest : public HostTest {
 protected:
  WebViewHostTest() : cloud(CloudOptions()), scoped_cloud(cloud) {}
  cloud::Options CloudOptions() {
    cloud::Options o;
    o.baseUrl = "http://127.0.0.1:9";  // nothing listens: events stay queued
    o.storeDir = dir / "cloud";
    o.batchSeconds = 3600;
    return o;
  }
  DialogManager& dialogs() { return DialogManager::Instance(); }
  cloud::CloudServices cloud;
  cloud::ScopedCloudServices scoped_cloud;
};

}  // namespace tobble::testing
