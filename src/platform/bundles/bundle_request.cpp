/*
 * Fetches asset bundles over HTTP and, when a hash is given, tries the disk cache first. Both
 * kinds of request deliver a BundleResponse through an AsyncState that lives inside a Pending, and
 * a cache hit is posted to the main loop instead of completing during the call. Callbacks hold
 * Pending weakly, so the Async decides how long a request lives. A downloaded bundle is stored
 * before the response is handed over.
 */
#include "platform/bundles/bundle_request.h"

#include "base/log.h"
#include "base/threading/main_thread.h"
#include "platform/bundles/bundle_cache.h"
#include "platform/http/http_client.h"

namespace tobble {
namespace {

// The Async's state together with the HTTP request, so dropping the last Async cancels it.
struct Pending {
  AsyncState<BundleResponse> state;
  HttpRequest request;
};

// A connection error leaves succeeded false. Any HTTP answer sets it to true, even a 404 or a 200
// whose body is no bundle, so callers must also look at bundle and error.
BundleResponse FromHttp(const std::string& url, HttpResponse response) {
  BundleResponse out;
  if (response.connectionError) {
    out.error = response.error;
    return out;
  }
  out.succeeded = true;
  out.status = response.status;
  if (response.status != 200) {
    out.error = "status " + std::to_string(response.status);
    return out;
  }
  out.bundle = AssetBundle::FromBytes(url, std::move(response.body), &out.error);
  return out;
}

std::shared_ptr<AsyncState<BundleResponse>> Share(const std::shared_ptr<Pending>& pending) {
  // The aliasing constructor points at the state but shares ownership of the whole Pending, so the
  // request lives exactly as long as somebody holds the state.
  return std::shared_ptr<AsyncState<BundleResponse>>(pending, &pending->state);
}

// Completes on the next pass of the main loop, like a request would; an abandoned request is
// not completed at all.
Async<BundleResponse> CompleteSoon(BundleResponse response) {
  auto pending = std::make_shared<Pending>();
  MainThread::Post(
      [weak = std::weak_ptr<Pending>(pending), response = std::move(response)]() mutable {
        if (auto live = weak.lock()) live->state.Complete(std::move(response));
      });
  return Async<BundleResponse>(Share(pending));
}

}  // namespace

std::string AssetBundleRequest::CacheNameOf(const std::string& url) {
  size_t start = 0;
  if (size_t scheme = url.find("://"); scheme != std::string::npos) {
    start = url.find('/', scheme + 3);
    if (start == std::string::npos) return "/";
  }
  size_t end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Async<BundleResponse> AssetBundleRequest::Get(const std::string& url) {
  auto pending = std::make_shared<Pending>();
  // A strong pointer in the callback would keep Pending alive after the last Async is dropped, and
  // the request would then not be cancelled.
  std::weak_ptr<Pending> weak = pending;
  pending->request = HttpClient::Get(url, {}, [weak, url](HttpResponse response) {
    if (auto live = weak.lock()) live->state.Complete(FromHttp(url, std::move(response)));
  });
  return Async<BundleResponse>(Share(pending));
}

Async<BundleResponse> AssetBundleRequest::Get(const std::string& url, const Hash128& hash) {
  BundleCache cache = BundleCache::Current();
  std::string name = CacheNameOf(url);
  if (auto bytes = cache.Load(name, hash)) {
    std::string error;
    if (auto bundle = AssetBundle::FromBytes(url, std::move(*bytes), &error)) {
      BundleResponse cached;
      cached.succeeded = true;
      cached.status = 0;
      cached.bundle = std::move(bundle);
      return CompleteSoon(std::move(cached));
    }
    // A damaged copy is dropped and fetched again.
    Log::Info("Bundle cache: dropping unreadable copy of " + name + " (" + error + ")");
    cache.Remove(name, hash);
  }
  auto pending = std::make_shared<Pending>();
  std::weak_ptr<Pending> weak = pending;
  pending->request = HttpClient::Get(url, {}, [weak, url, name, hash](HttpResponse response) {
    auto live = weak.lock();
    // An abandoned request ends here, before anything is written to the cache.
    if (!live) return;
    BundleResponse out = FromHttp(url, std::move(response));
    // Only a 200 answer that opens as a bundle is kept.
    if (out.status == 200 && out.bundle) {
      // Storing must come before Complete, which is given the response by move. A failed store is
      // only logged, and the caller still gets the bundle.
      if (Status kept = BundleCache::Current().Store(name, hash, out.bundle->bytes()); !kept)
        Log::Info("Bundle cache: cannot keep " + name + ": " + kept.error());
    }
    live->state.Complete(std::move(out));
  });
  return Async<BundleResponse>(Share(pending));
}

}  // namespace tobble
