#pragma once

#include <filesystem>

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace tobble {

// Where the page's lasting web storage lives: localStorage, IndexedDB and cookies under the
// persistent data folder, WebKit's HTTP cache under the content root (which the system may
// clear).
struct WebStorageDirs {
  std::filesystem::path data;   // <data>/webkit
  std::filesystem::path cache;  // <content root>/.webkit (hidden: never served)
  std::filesystem::path cookies() const { return data / "cookies.sqlite"; }
};
// The folders for the current AppPaths; empty when no data folder is set.
WebStorageDirs CurrentWebStorageDirs();

// The network session every web view of the process shares: persistent in the current
// WebStorageDirs, or ephemeral when there are none. A change of the folders (a test with its own
// temporary folder) starts a new session; views keep the session they were made with.
WebKitNetworkSession* SharedNetworkSession();

}  // namespace tobble
