#pragma once

#include <memory>
#include <string>

#include "engine/routine.h"
#include "platform/bundles/asset_bundle.h"
#include "platform/bundles/hash128.h"

namespace tobble {

// The outcome of one bundle request.
struct BundleResponse {
  // An answer came back (from the cache or over HTTP); false: refused, reset, bad URL.
  bool succeeded = false;
  // The HTTP status; 0 when the bundle came from the cache.
  long status = 0;
  std::string error;
  // nullptr when no bundle could be opened from what came back.
  std::shared_ptr<AssetBundle> bundle;
};

// Bundle requests through the engine's HTTP facility and its bundle cache. Completion arrives
// from the main loop; dropping the Async abandons the request.
class AssetBundleRequest {
 public:
  // Unversioned: always fetched, never cached (manifest bundles).
  static Async<BundleResponse> Get(const std::string& url);
  // Versioned: the cached copy when the cache holds this bundle under `hash`; otherwise fetched
  // and, when it answers 200 with a readable bundle, kept in the cache under `hash`. The cache
  // keys a bundle by its URL's path, so the listener's port does not matter.
  static Async<BundleResponse> Get(const std::string& url, const Hash128& hash);

  // The cache name of a URL: its path without query or fragment.
  static std::string CacheNameOf(const std::string& url);
};

}  // namespace tobble
