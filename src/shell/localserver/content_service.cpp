#include "shell/localserver/internal/content_service.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

#include "base/log.h"
#include "base/threading/main_thread.h"
#include "shell/localserver/content_fetch.h"
#include "shell/localserver/request_target.h"

namespace tobble {

using listener::Response;

ContentService::~ContentService() = default;

// Whether a fetched file is answered as stored or asked about again first. Its record is read
// once per file (and again when the file changed), then kept with the file's stamp.
class ContentService::Recheck final : public StaleCheck {
 public:
  Recheck(FetchedFiles& fetched, ServedRoot& root, const ContentSnapshot& snapshot)
      : fetched_(fetched), root_(root), snapshot_(snapshot) {}

  bool Due(std::string_view path, const struct stat& st) override {
    const FileStamp stamp = FileStamp::Of(st);
    std::optional<FetchedRecord> record;
    if (!fetched_.Find(path, stamp, &record)) {
      bool unsupported = false;
      if (UniqueFd fd = root_.Open(path); fd.valid())
        record = FetchedRecord::ReadOn(fd.get(), &unsupported);
      std::string text;
      const std::string name = FetchedRecord::NameFor(path);
      if (unsupported && !name.empty() && root_.ReadSmall(name, &text, kRecordLimit))
        record = FetchedRecord::Parse(text);
      fetched_.Remember(path, stamp, record);
    }
    had = record;
    // A fetched file whose record is lost is fetched afresh.
    if (!record) return true;
    return record->Due(FetchedRecord::Now(), snapshot_.recheckSeconds, snapshot_.contentVersion);
  }

  std::optional<FetchedRecord> had;

 private:
  static constexpr std::size_t kRecordLimit = 16 * 1024;
  FetchedFiles& fetched_;
  ServedRoot& root_;
  const ContentSnapshot& snapshot_;
};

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
  Recheck recheck(fetched_, cache, *serving->snapshot);
  for (bool refreshed = false;; refreshed = true) {
    switch (cache.Answer(path, false, context, headers, &recheck)) {
      case ServedRoot::Lookup::Answered:
        return;
      case ServedRoot::Lookup::Stale:
        return Fetch(path, raw, serving->snapshot, context, std::move(recheck.had));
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
                           ListenerContext& context, std::optional<FetchedRecord> had) {
  const AnswerConditions conditions = AnswerConditions::Of(context.request());
  Waiter waiter{{}, HeldConditions(conditions), false};
  waiter.streams = context.Method() == "GET" && conditions.range.empty() &&
                   conditions.ifNoneMatch.empty() && conditions.ifModifiedSince.empty();
  std::shared_ptr<FetchState> fetch;
  std::optional<Response> now;
  {
    MutexLock lock(mutex_);
    auto [it, first] = downloads_.try_emplace(path);
    Download& download = it->second;
    if (!first && waiter.streams && download.stream)
      now = StreamAnswer(*download.stream, path, snapshot->headers);
    if (!now || now->status != 200) {
      now.reset();
      waiter.reply = context.TakeReply();
      download.waiters.push_back(std::move(waiter));
    }
    if (first) {
      download.fetch = fetch =
          std::make_shared<FetchState>(path, snapshot, std::move(had), context.request().client);
    }
  }
  if (now) return context.Respond(std::move(*now));
  if (!fetch) return;  // joins the download already under way
  if (snapshot->server.empty()) {
    const std::string why = snapshot->serverError;
    return Finish(*fetch, [&](const Waiter&) { return Plain(500, why, snapshot->headers); });
  }
  // "//x" names the content root's "x", so it is "/x" that is asked for: a server that took the
  // doubled slash for an absolute path would otherwise answer with a file of its own system.
  std::string_view trimmed = raw;
  while (trimmed.size() > 1 && trimmed[1] == '/') trimmed.remove_prefix(1);
  Ask(fetch, snapshot->server + std::string(trimmed), 0);
}

// 200 with the length the content server announced, sent from the temporary as it fills; a
// failure of the descriptor's copy is a 500 the caller does not send (it waits instead).
Response ContentService::StreamAnswer(const Stream& stream, const std::string& path,
                                      const AnswerHeaders& headers) const {
  Response r;
  r.file = UniqueFd(::fcntl(stream.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!r.file.valid()) return Response::Empty(500);
  r.status = 200;
  r.headers.emplace_back("Content-Type", ContentTypeFor(path));
  r.headers.emplace_back("Cache-Control", "no-cache");
  AddCommonHeaders(r, headers);
  r.fileSize = stream.length;
  r.growing = stream.body;
  return r;
}

void ContentService::Detach() {
  TOBBLE_ASSERT_MAIN_THREAD();
  std::unordered_map<std::string, Download> ended;
  {
    MutexLock lock(mutex_);
    ended.swap(downloads_);
  }
  // Cancelled downloads: their waiters answer 503 as they go; the answers streaming are cut.
  for (auto& [path, download] : ended) {
    download.fetch->Cancel();
    if (download.stream) download.stream->body->Fail();
  }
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
