#pragma once

#include "services/cloud/cloud_services.h"

namespace tobble {

// The cloud services setup that the boot starts once the login has passed: dependency check,
// analytics collection, the remote test group and the push token handler. Returns at once; the
// rest runs on the cloud client's thread; the remote group reaches the session through the main
// thread.
void StartServicesSetup();

// The push client's message event: logs the sender.
void OnMessageReceived(const cloud::MessageReceivedEventArgs& message);

}  // namespace tobble
