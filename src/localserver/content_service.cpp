#include "localserver/content_service.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

#include "engine/beneath.h"
#include "engine/beneath_writer.h"
#include "engine/log.h"
#include "engine/main_thread.h"
#include "localserver/fetch_redirect.h"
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

namespace {

constexpr int kMaxRedirects = 5;

Response Plain(int status, std::string text, const AnswerHeaders& headers) {
  Response r = Response::Text(status, std::move(text));
  AddCommonHeaders(r, headers);
  return r;
}

// The query of a raw target, "?" included, or nothing.
std::string_view QueryOf(std::string_view target) {
  std::size_t query = target.find('?');
  if (query == std::string_view::npos || query == 0) return {};
  return target.substr(query);
}

}  // namespace

void ContentService::OnRequest(ListenerContext& context) {
  std::shared_ptr<const Serving> serving = CurrentServing();
  const AnswerHeaders headers =
      serving && serving->snapshot ? serving->snapshot->headers : AnswerHeaders{};
  const std::string_view method = context.Method();
  if (method != "GET" && method != "HEAD") {
    Response r = Plain(405, "Method Not Allowed", headers);
    r.headers.emplace_back("Allow", "GET, HEAD");
    return context.Respond(std::move(r));
  }
  const std::string raw = RawFilePath(context.RawTarget());
  std::string path;
  switch (DecodeFilePath(raw, &path)) {
    case TargetVerdict::Ok:
      break;
    case TargetVerdict::Climbs:
      Log::Info("RequestHandler : refused a target with a \"..\" segment: " + ShownTarget(raw));
      return context.Respond([&] {
        Response r = Response::Empty(403);
        AddCommonHeaders(r, headers);
        return r;
      }());
    case TargetVerdict::Hidden:
      Log::Info("RequestHandler : refused a hidden name: " + ShownTarget(raw));
      return context.Respond(Plain(404, "Not Found", headers));
    case TargetVerdict::TooLong:
      Log::Info("RequestHandler : refused a target too long for a file name: " + ShownTarget(raw));
      return context.Respond(Plain(414, "URI Too Long", headers));
    case TargetVerdict::Malformed:
      Log::Info("RequestHandler : refused a target that names no file: " + ShownTarget(raw));
      return context.Respond(Plain(400, "Bad Request", headers));
  }
  try {
    Serve(path, raw, serving, context);
  } catch (const std::exception& e) {
    // The reasons name the request's path, never a folder of this machine.
    context.Respond(Plain(500, e.what(), headers));
  }
}

void ContentService::Serve(const std::string& path, std::string_view raw,
                           const std::shared_ptr<const Serving>& serving,
                           ListenerContext& context) {
  // An unset content root would turn every path into one from the file system's root.
  if (!serving || !serving->cache) throw std::runtime_error("no content root is set");
  const AnswerHeaders& headers = serving->snapshot->headers;
  ServedRoot& cache = *serving->cache;
  ServedRoot* packaged = serving->packaged.get();
  // A folder named without its final "/" is sent there, as a static server does, so that the
  // page's relative names resolve inside it.
  auto to_folder = [&] {
    std::string_view target = context.RawTarget();
    const std::string_view query = QueryOf(target);
    target.remove_suffix(query.size());
    // One leading "/" only: "//name/" would send the browser to the host "name".
    while (target.size() > 1 && target[1] == '/') target.remove_prefix(1);
    std::string location(target);
    location += '/';
    location += query;
    Response r = Plain(301, "Moved Permanently", headers);
    r.headers.emplace_back("Location", std::move(location));
    context.Respond(std::move(r));
  };
  // Before asking the content server, a folder replaced on disk since it was opened is opened
  // again and looked in once more. A file in either folder wins over a folder of that name.
  bool folder = false;
  for (bool refreshed = false;; refreshed = true) {
    switch (cache.Answer(path, false, context, headers)) {
      case ServedRoot::Lookup::Answered:
        return;
      case ServedRoot::Lookup::Empty:  // an emptied cache file asks for a fresh copy
        return Fetch(path, raw, serving->snapshot, context);
      case ServedRoot::Lookup::Directory:
        folder = true;
        break;
      case ServedRoot::Lookup::Missing:
        break;
    }
    if (packaged) {
      switch (packaged->Answer(path, true, context, headers)) {
        case ServedRoot::Lookup::Answered:
          return;
        case ServedRoot::Lookup::Directory:
          folder = true;
          break;
        default:
          break;
      }
    }
    if (folder) return to_folder();
    if (refreshed) break;
    const bool cache_replaced = cache.Refresh(true);
    const bool packaged_replaced = packaged && packaged->Refresh(true);
    if (!cache_replaced && !packaged_replaced) break;
  }
  Fetch(path, raw, serving->snapshot, context);
}

void ContentService::Fetch(const std::string& path, std::string_view raw,
                           std::shared_ptr<const ContentSnapshot> snapshot,
                           ListenerContext& context) {
  HeldConditions conditions(AnswerConditions::Of(context.request()));
  {
    MutexLock lock(mutex_);
    auto [it, first] = downloads_.try_emplace(path);
    it->second.waiters.push_back({context.TakeReply(), std::move(conditions)});
    if (!first) return;
    it->second.remote.assign(raw);
  }
  MainThread::Post([weak = weak_from_this(), path, snapshot]() mutable {
    if (auto self = weak.lock()) self->StartDownload(path, std::move(snapshot));
  });
}

void ContentService::StartDownload(const std::string& path,
                                   std::shared_ptr<const ContentSnapshot> snapshot) {
  TOBBLE_ASSERT_MAIN_THREAD();
  if (snapshot->server.empty()) {
    const std::string why = snapshot->serverError;
    return Finish(path, [&](const Waiter&) { return Plain(500, why, snapshot->headers); });
  }
  std::string remote;
  {
    MutexLock lock(mutex_);
    auto it = downloads_.find(path);
    if (it == downloads_.end()) return;
    remote = it->second.remote;
  }
  // "//x" names the content root's "x", so it is "/x" that is asked for: a server that took the
  // doubled slash for an absolute path would otherwise answer with a file of its own system.
  std::string_view trimmed = remote;
  while (trimmed.size() > 1 && trimmed[1] == '/') trimmed.remove_prefix(1);
  const std::string url = snapshot->server + std::string(trimmed);
  AskContentServer(path, url, 0, std::move(snapshot));
}

struct ContentService::Store {
  BeneathWriter writer;
  std::string failure;  // why the body could not be kept (it names the content root)

  // A 200 answer's piece into the temporary; other answers' bodies are not kept.
  bool Take(const ContentSnapshot& snapshot, const std::string& path, long status,
            std::span<const std::uint8_t> piece) {
    if (status != 200) return true;
    if (!failure.empty()) return false;
    Status kept = writer.open() ? Status::Ok() : writer.Open(snapshot.cache, path);
    if (kept) kept = writer.Write(piece);
    if (!kept) failure = kept.error();
    return kept.ok();
  }
};

void ContentService::AskContentServer(const std::string& path, const std::string& url, int hops,
                                      std::shared_ptr<const ContentSnapshot> snapshot) {
  auto store = std::make_shared<Store>();
  HttpGetLimits limits;
  limits.maxBodyBytes = snapshot->fetchLimitBytes;
  limits.followRedirects = false;  // each one is checked against the content server's origin
  // Straight to disk: a file up to the limit is never held in memory.
  limits.onBody = [store, snapshot, path](long status, std::span<const std::uint8_t> piece) {
    return store->Take(*snapshot, path, status, piece);
  };
  HttpRequest request = HttpClient::Get(
      url, {}, limits,
      [weak = weak_from_this(), path, url, hops, snapshot, store](HttpResponse response) {
        if (auto self = weak.lock())
          self->OnDownloaded(path, url, hops, snapshot, *store, std::move(response));
      });
  MutexLock lock(mutex_);
  if (auto it = downloads_.find(path); it != downloads_.end())
    it->second.request = std::move(request);
}

void ContentService::OnDownloaded(const std::string& path, const std::string& url, int hops,
                                  const std::shared_ptr<const ContentSnapshot>& snapshot,
                                  Store& store, HttpResponse response) {
  TOBBLE_ASSERT_MAIN_THREAD();
  const AnswerHeaders& headers = snapshot->headers;
  auto bad_gateway = [&](const std::string& why) {
    return Finish(path, [&](const Waiter&) { return Plain(502, "Bad Gateway: " + why, headers); });
  };
  auto cannot_store = [&] {
    // The reason names the content root's folder: the log has it, the answer does not.
    Log::Info("RequestHandler : " + store.failure);
    return Finish(path, [&](const Waiter&) {
      return Plain(500, "cannot store " + ShownTarget(path), headers);
    });
  };
  if (response.tooLarge) {
    Log::Info("RequestHandler : " + ShownTarget(path) + " from the content server is longer than " +
              std::to_string(snapshot->fetchLimitBytes) + " bytes; nothing stored");
    return bad_gateway("the file is longer than the shell takes");
  }
  if (!store.failure.empty()) return cannot_store();
  if (response.connectionError) {
    Log::Info("RequestHandler : cannot fetch " + ShownTarget(path) + ": " + response.error);
    return bad_gateway("the content server cannot be reached");
  }
  const int status = static_cast<int>(response.status);
  if (status >= 300 && status < 400 && status != 304) {
    const auto next = RedirectWithinOrigin(snapshot->server, url, response.Header("Location"));
    if (!next) {
      Log::Info("RequestHandler : the content server sent " + ShownTarget(path) + " elsewhere (" +
                ShownTarget(response.Header("Location")) + "); nothing stored");
      return bad_gateway("the content server sent the file elsewhere");
    }
    if (hops + 1 > kMaxRedirects) {
      Log::Info("RequestHandler : too many redirects for " + ShownTarget(path));
      return bad_gateway("too many redirects");
    }
    return AskContentServer(path, *next, hops + 1, snapshot);
  }
  if (status != 200) {
    Log::Info("RequestHandler : the content server answered " + std::to_string(status) + " for " +
              ShownTarget(path) + "; nothing stored");
    return Finish(path, [&](const Waiter&) {
      if (status == 404) return Plain(404, "Not Found", headers);
      return Plain(502, "Bad Gateway: the content server answered " + std::to_string(status),
                   headers);
    });
  }
  // An empty body sent no piece: its file is made now.
  Status stored = store.writer.open() ? Status::Ok() : store.writer.Open(snapshot->cache, path);
  if (stored) stored = store.writer.Commit();
  if (!stored) {
    store.failure = stored.error();
    return cannot_store();
  }
  // Everyone waiting is answered from the stored file, with its validators and their ranges.
  Finish(path, [&](const Waiter& waiter) {
    UniqueFd fd = OpenBeneath(snapshot->cache, path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return Plain(500, "cannot open " + ShownTarget(path) + " once stored", headers);
    return FileAnswer(FileStamp::Of(st), nullptr, listener::OwnedFd(fd.release()), path,
                      waiter.conditions.View(), headers);
  });
}

void ContentService::Finish(const std::string& path,
                            const std::function<listener::Response(const Waiter&)>& make) {
  Download download;
  {
    MutexLock lock(mutex_);
    auto node = downloads_.extract(path);
    if (node.empty()) return;
    download = std::move(node.mapped());
  }
  download.request.Detach();
  // Each answer is written on the listener's thread; Send only hands it over.
  for (auto& waiter : download.waiters) std::move(waiter.reply).Send(make(waiter));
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
