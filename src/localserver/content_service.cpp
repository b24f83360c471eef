#include "localserver/content_service.h"

#include <stdexcept>

#include "engine/beneath.h"
#include "engine/log.h"
#include "engine/main_thread.h"
#include "localserver/request_target.h"

namespace tobble {

using listener::Response;

void ContentService::Publish(std::shared_ptr<const ContentSnapshot> snapshot) {
  std::shared_ptr<const Serving> previous;
  {
    MutexLock lock(mutex_);
    previous = serving_;
  }
  // A folder that stays the same keeps what it holds open and in memory; a new one is opened
  // here, so that serving holds the same descriptors from its first request on.
  auto root_for = [](const std::filesystem::path& path,
                     std::shared_ptr<ServedRoot> had) -> std::shared_ptr<ServedRoot> {
    if (path.empty()) return nullptr;
    if (had && had->path() == path) return had;
    return std::make_shared<ServedRoot>(path);
  };
  auto next = std::make_shared<Serving>();
  if (snapshot) {
    next->cache = root_for(snapshot->cache, previous ? previous->cache : nullptr);
    next->packaged = root_for(snapshot->packaged, previous ? previous->packaged : nullptr);
  }
  next->snapshot = std::move(snapshot);
  MutexLock lock(mutex_);
  serving_ = std::move(next);
}

std::shared_ptr<const ContentSnapshot> ContentService::Snapshot() const {
  MutexLock lock(mutex_);
  return serving_ ? serving_->snapshot : nullptr;
}

std::shared_ptr<const ContentService::Serving> ContentService::CurrentServing() const {
  MutexLock lock(mutex_);
  return serving_;
}

void ContentService::OnRequest(ListenerContext& context) {
  std::string_view path = FilePathFor(context.RawTarget());
  switch (ClassifyTarget(path)) {
    case TargetVerdict::Ok:
      break;
    case TargetVerdict::Climbs:
      Log::Info("RequestHandler : refused a target with a \"..\" segment: " + ShownTarget(path));
      return context.Respond(Response::Empty(403));
    case TargetVerdict::Hidden:
      Log::Info("RequestHandler : refused a hidden name: " + ShownTarget(path));
      return context.Respond(Response::Text(404, "Not Found"));
    case TargetVerdict::TooLong:
      Log::Info("RequestHandler : refused a target too long for a file name: " + ShownTarget(path));
      return context.Respond(Response::Text(414, "URI Too Long"));
    case TargetVerdict::Malformed:
      Log::Info("RequestHandler : refused a target that is not a path: " + ShownTarget(path));
      return context.Respond(Response::Text(400, "Bad Request"));
  }
  try {
    Serve(path, CurrentServing(), context);
  } catch (const std::exception& e) {
    context.Respond(Response::Text(500, e.what()));
  }
}

void ContentService::Serve(std::string_view path, const std::shared_ptr<const Serving>& serving,
                           ListenerContext& context) {
  // An unset content root would turn every path into one from the file system's root.
  if (!serving || !serving->cache) throw std::runtime_error("no content root is set");
  ServedRoot& cache = *serving->cache;
  ServedRoot* packaged = serving->packaged.get();
  // Before asking the content server, a folder replaced on disk since it was opened is opened
  // again and looked in once more.
  for (bool refreshed = false;; refreshed = true) {
    switch (cache.Answer(path, false, context)) {
      case ServedRoot::Lookup::Answered:
        return;
      case ServedRoot::Lookup::Empty:  // an emptied cache file asks for a fresh copy
        return Fetch(std::string(path), serving->snapshot, context.TakeReply());
      case ServedRoot::Lookup::Missing:
        break;
    }
    if (packaged && packaged->Answer(path, true, context) == ServedRoot::Lookup::Answered) return;
    if (refreshed) break;
    const bool cache_replaced = cache.Refresh(true);
    const bool packaged_replaced = packaged && packaged->Refresh(true);
    if (!cache_replaced && !packaged_replaced) break;
  }
  Fetch(std::string(path), serving->snapshot, context.TakeReply());
}

void ContentService::Fetch(std::string path, std::shared_ptr<const ContentSnapshot> snapshot,
                           listener::Reply reply) {
  {
    MutexLock lock(mutex_);
    auto [it, first] = downloads_.try_emplace(path);
    it->second.waiters.push_back(std::move(reply));
    if (!first) return;
  }
  MainThread::Post([weak = weak_from_this(), path = std::move(path), snapshot]() mutable {
    if (auto self = weak.lock()) self->StartDownload(path, std::move(snapshot));
  });
}

void ContentService::StartDownload(const std::string& path,
                                   std::shared_ptr<const ContentSnapshot> snapshot) {
  TOBBLE_ASSERT_MAIN_THREAD();
  if (snapshot->server.empty()) {
    const std::string why = snapshot->serverError;
    return Finish(path, [&] { return Response::Text(500, why); });
  }
  // "//x" names the content root's "x", so it is "/x" that is asked for: a server that took the
  // doubled slash for an absolute path would otherwise answer with a file of its own system.
  std::string_view remote = path;
  while (remote.size() > 1 && remote[1] == '/') remote.remove_prefix(1);
  HttpRequest request =
      HttpClient::Get(snapshot->server + std::string(remote), {},
                      [weak = weak_from_this(), path, snapshot](HttpResponse response) {
                        if (auto self = weak.lock())
                          self->OnDownloaded(path, *snapshot, std::move(response));
                      });
  MutexLock lock(mutex_);
  if (auto it = downloads_.find(path); it != downloads_.end())
    it->second.request = std::move(request);
}

void ContentService::OnDownloaded(const std::string& path, const ContentSnapshot& snapshot,
                                  HttpResponse response) {
  TOBBLE_ASSERT_MAIN_THREAD();
  if (response.connectionError) {
    Log::Info("RequestHandler : cannot fetch " + ShownTarget(path) + ": " + response.error);
    return Finish(path, [] {
      return Response::Text(502, "Bad Gateway: the content server cannot be reached");
    });
  }
  if (response.status != 200) {
    Log::Info("RequestHandler : the content server answered " + std::to_string(response.status) +
              " for " + ShownTarget(path) + "; nothing stored");
    const int status = response.status;
    return Finish(path, [status] {
      if (status == 404) return Response::Text(404, "Not Found");
      return Response::Text(502,
                            "Bad Gateway: the content server answered " + std::to_string(status));
    });
  }
  auto body = std::make_shared<const std::string>(response.body.begin(), response.body.end());
  std::string failure;
  if (!WriteFileBeneath(snapshot.cache, path, *body, &failure)) {
    Log::Info("RequestHandler : " + failure);
    return Finish(path, [&] { return Response::Text(500, failure); });
  }
  const char* type = ContentTypeFor(path);
  Finish(path, [&] { return Response::Bytes(200, body, type); });
}

void ContentService::Finish(const std::string& path,
                            const std::function<listener::Response()>& make) {
  Download download;
  {
    MutexLock lock(mutex_);
    auto node = downloads_.extract(path);
    if (node.empty()) return;
    download = std::move(node.mapped());
  }
  download.request.Detach();
  // Each answer is written on the listener's thread; Send only hands it over.
  for (auto& waiter : download.waiters) std::move(waiter).Send(make());
}

void ContentService::Detach() {
  TOBBLE_ASSERT_MAIN_THREAD();
  std::unordered_map<std::string, Download> ended;
  {
    MutexLock lock(mutex_);
    ended.swap(downloads_);
  }
  // Cancelled downloads; their waiters answer 503 as they go.
}

std::size_t ContentService::PendingDownloads() const {
  MutexLock lock(mutex_);
  return downloads_.size();
}

std::size_t ContentService::WaitingRequests() const {
  MutexLock lock(mutex_);
  std::size_t n = 0;
  for (const auto& [path, download] : downloads_) n += download.waiters.size();
  return n;
}

}  // namespace tobble
