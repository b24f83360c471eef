#include "shell/localserver/content_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/files/beneath.h"
#include "base/log.h"
#include "shell/localserver/internal/fetch_redirect.h"
#include "shell/localserver/request_target.h"

namespace tobble {

using listener::Response;

namespace {

constexpr int kMaxRedirects = 5;
// A fetch killed part-way leaves nothing in the content root, and its file is put in place by
// one link rather than a created name and a rename.
constexpr auto kUnnamed = BeneathWriter::Temporary::Unnamed;

// Writes a fetched file's record on the open file `fd`, or where the file system takes no
// attributes, beside it.
Status WriteRecord(int fd, const std::filesystem::path& root, std::string_view path,
                   const FetchedRecord& record) {
  if (record.WriteOn(fd)) return Status::Ok();
  const std::string name = FetchedRecord::NameFor(path);
  if ((errno != ENOTSUP && errno != EOPNOTSUPP) || name.empty())
    return Status::Error("cannot keep the record of " + ShownTarget(path) + ": " +
                         std::strerror(errno));
  const std::string text = record.Text();
  BeneathWriter writer;
  Status kept = writer.Open(root, name);
  if (kept)
    kept = writer.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (kept) kept = writer.Commit(BeneathWriter::Flush::No);
  return kept;
}

}  // namespace

HttpThreadClient& SecureFetchClient() {
  static HttpThreadClient client(
      {ContentService::kConnectionsPerHost, 4 * ContentService::kConnectionsPerHost});
  return client;
}

Response Plain(int status, std::string text, const AnswerHeaders& headers) {
  Response r = Response::Text(status, std::move(text));
  AddCommonHeaders(r, headers);
  return r;
}

void ContentService::Ask(const std::shared_ptr<FetchState>& fetch, const std::string& url,
                         int hops) {
  fetch->url = url;
  fetch->hops = hops;
  HttpHeaders headers;
  if (fetch->had) {
    if (!fetch->had->etag.empty()) headers.emplace_back("If-None-Match", fetch->had->etag);
    if (!fetch->had->lastModified.empty())
      headers.emplace_back("If-Modified-Since", fetch->had->lastModified);
  }
  std::weak_ptr<ContentService> weak = weak_from_this();
  auto on_piece = [weak, fetch](std::span<const std::uint8_t> piece) {
    auto self = weak.lock();
    return self && !fetch->cancelled && self->OnPiece(*fetch, piece);
  };
  auto on_end = [weak, fetch](const std::string& error) {
    if (auto self = weak.lock(); self && !fetch->cancelled) self->OnEnd(*fetch, error);
  };
  if (listener::Client::Handles(url)) {
    listener::Fetch get;
    get.url = url;
    get.headers = std::move(headers);
    get.timeout = std::chrono::milliseconds(
        static_cast<std::int64_t>(fetch->snapshot->fetchTimeoutSeconds * 1000));
    get.onHead = [weak, fetch](const listener::FetchHead& head) {
      auto self = weak.lock();
      if (!self || fetch->cancelled) return false;
      HttpResponse response;
      response.status = head.status;
      response.headers = head.headers;
      return self->OnHead(fetch, response, head.length);
    };
    get.onPiece = std::move(on_piece);
    get.onEnd = std::move(on_end);
    auto transfer = fetch->client.Get(std::move(get));
    if (!transfer) return OnEnd(*fetch, "the local server stopped");
    MutexLock lock(fetch->mutex);
    fetch->plain = std::move(transfer);
    if (fetch->cancelled) fetch->CancelTransfers();
    return;
  }
  StreamingGet get;
  get.url = url;
  get.headers = std::move(headers);
  get.timeoutSeconds = fetch->snapshot->fetchTimeoutSeconds;
  get.onHead = [weak, fetch](const HttpResponse& head, std::int64_t length) {
    auto self = weak.lock();
    return self && !fetch->cancelled && self->OnHead(fetch, head, length);
  };
  get.onPiece = std::move(on_piece);
  get.onEnd = std::move(on_end);
  auto transfer = SecureFetchClient().Get(std::move(get));
  MutexLock lock(fetch->mutex);
  fetch->secure = std::move(transfer);
  if (fetch->cancelled) fetch->CancelTransfers();
}

bool ContentService::OnHead(const std::shared_ptr<FetchState>& fetch, const HttpResponse& head,
                            std::int64_t length) {
  FetchState& f = *fetch;
  const AnswerHeaders& headers = f.snapshot->headers;
  const int status = static_cast<int>(head.status);
  auto bad_gateway = [&](const std::string& why) {
    Finish(f, [&](const Waiter&) { return Plain(502, "Bad Gateway: " + why, headers); });
    return false;
  };
  if (status == 304 && f.had) {
    Kept(f, head);
    return false;
  }
  if (status >= 300 && status < 400 && status != 304) {
    const auto next = RedirectWithinOrigin(f.snapshot->server, f.url, head.Header("Location"));
    if (!next) {
      Log::Info("RequestHandler : the content server sent " + ShownTarget(f.path) + " elsewhere (" +
                ShownTarget(head.Header("Location")) + "); nothing stored");
      return bad_gateway("the content server sent the file elsewhere");
    }
    if (f.hops + 1 > kMaxRedirects) {
      Log::Info("RequestHandler : too many redirects for " + ShownTarget(f.path));
      return bad_gateway("too many redirects");
    }
    Ask(fetch, *next, f.hops + 1);
    return false;
  }
  if (status != 200) {
    Log::Info("RequestHandler : the content server answered " + std::to_string(status) + " for " +
              ShownTarget(f.path) + "; nothing stored");
    if (f.had && status >= 500) {
      KeepUnchecked(f);
      return false;
    }
    Finish(f, [&](const Waiter&) {
      if (status == 404) return Plain(404, "Not Found", headers);
      return Plain(502, "Bad Gateway: the content server answered " + std::to_string(status),
                   headers);
    });
    return false;
  }
  if (length >= 0 && static_cast<std::uint64_t>(length) > f.snapshot->fetchLimitBytes) {
    TooLarge(f);
    return false;
  }
  f.record.etag = head.Header("ETag");
  f.record.lastModified = head.Header("Last-Modified");
  if (Status opened = f.writer.Open(f.snapshot->cache, f.path, kUnnamed); !opened) {
    f.failure = opened.error();
    CannotStore(f);
    return false;
  }
  f.length = length;
  return true;
}

bool ContentService::OnPiece(FetchState& f, std::span<const std::uint8_t> piece) {
  f.received += piece.size();
  if (f.received > f.snapshot->fetchLimitBytes) {
    TooLarge(f);
    return false;
  }
  if (Status written = f.writer.Write(piece); !written) {
    f.failure = written.error();
    CannotStore(f);
    return false;
  }
  // The answers start with the first piece: their head and first bytes leave together. A body
  // that came whole in it is kept to answer from memory once stored, with no file to send from.
  // The last bytes go out only once the file is in place, so that whoever has the whole answer
  // finds the file too.
  const bool whole = f.length >= 0 && f.received == static_cast<std::uint64_t>(f.length);
  if (!f.body && !f.wholeBody && f.length > 0) {
    if (whole)
      f.wholeBody = std::make_shared<const std::string>(reinterpret_cast<const char*>(piece.data()),
                                                        piece.size());
    else
      StartStreaming(f, static_cast<std::uint64_t>(f.length));
  }
  if (f.body && !whole) f.body->Advance(f.received);
  return true;
}

void ContentService::OnEnd(FetchState& f, const std::string& error) {
  if (error.empty()) return Store(f);
  Log::Info("RequestHandler : cannot fetch " + ShownTarget(f.path) + ": " + error);
  // The temporary goes with the fetch; an answer that was sending it is cut.
  if (f.body) f.body->Fail();
  if (f.had) return KeepUnchecked(f);
  const AnswerHeaders& headers = f.snapshot->headers;
  Finish(f, [&](const Waiter&) {
    return Plain(502, "Bad Gateway: the content server cannot be reached", headers);
  });
}

// The body is whole: its record goes beside it first (a request that finds the file then finds
// its record too), then the file is renamed into place. A cache needs no flush to disk: a file
// torn by a power loss has no record and is fetched again.
void ContentService::Store(FetchState& f) {
  const std::filesystem::path& cache = f.snapshot->cache;
  if (!f.writer.open()) {
    if (Status opened = f.writer.Open(cache, f.path, kUnnamed); !opened) {
      f.failure = opened.error();
      return CannotStore(f);
    }
  }
  f.record.checkedAt = FetchedRecord::Now();
  f.record.contentVersion = f.snapshot->contentVersion;
  const Status recorded = WriteRecord(f.writer.fd(), cache, f.path, f.record);
  if (!recorded) Log::Info("RequestHandler : " + recorded.error());
  // Without a record the file is kept as an installed one is: never asked about again.
  if (Status stored = f.writer.Commit(BeneathWriter::Flush::No, recorded ? kFetchedMode : 0644);
      !stored) {
    f.failure = stored.error();
    return CannotStore(f);
  }
  f.complete = true;
  fetched_.Forget(f.path);
  if (f.body) f.body->Advance(f.received);
  if (f.wholeBody) AnswerWhole(f);
  FinishFromStore(f);
}

void ContentService::Kept(FetchState& f, const HttpResponse& head) {
  FetchedRecord record = *f.had;
  record.checkedAt = FetchedRecord::Now();
  record.contentVersion = f.snapshot->contentVersion;
  if (auto tag = head.Header("ETag"); !tag.empty()) record.etag = tag;
  if (auto date = head.Header("Last-Modified"); !date.empty()) record.lastModified = date;
  UniqueFd fd = OpenBeneath(f.snapshot->cache, f.path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd.valid())
    Log::Info("RequestHandler : cannot open " + ShownTarget(f.path));
  else if (Status kept = WriteRecord(fd.get(), f.snapshot->cache, f.path, record); !kept)
    Log::Info("RequestHandler : " + kept.error());
  Vouch(f, std::move(record));
  FinishFromStore(f);
}

// What the listener holds about the stored copy, for the file as it is now.
void ContentService::Vouch(FetchState& f, FetchedRecord record) {
  UniqueFd fd = OpenBeneath(f.snapshot->cache, f.path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  if (fd.valid() && ::fstat(fd.get(), &st) == 0)
    fetched_.Remember(f.path, FileStamp::Of(st), std::move(record));
}

// The content server could not vouch for the stored copy: it is answered as it is, and asked
// about again only after another interval, not at every request.
void ContentService::KeepUnchecked(FetchState& f) {
  FetchedRecord record = *f.had;
  record.checkedAt = FetchedRecord::Now();
  record.contentVersion = f.snapshot->contentVersion;
  Vouch(f, std::move(record));
  FinishFromStore(f);
}

void ContentService::TooLarge(FetchState& f) {
  Log::Info("RequestHandler : " + ShownTarget(f.path) + " from the content server is longer than " +
            std::to_string(f.snapshot->fetchLimitBytes) + " bytes; nothing stored");
  const AnswerHeaders& headers = f.snapshot->headers;
  Finish(f, [&](const Waiter&) {
    return Plain(502, "Bad Gateway: the file is longer than the shell takes", headers);
  });
}

void ContentService::CannotStore(FetchState& f) {
  // The reason names the content root's folder: the log has it, the answer does not.
  Log::Info("RequestHandler : " + f.failure);
  const AnswerHeaders& headers = f.snapshot->headers;
  Finish(f,
         [&](const Waiter&) { return Plain(500, "cannot store " + ShownTarget(f.path), headers); });
}

void ContentService::StartStreaming(FetchState& f, std::uint64_t length) {
  auto stream = std::make_shared<Stream>();
  stream->fd = UniqueFd(::fcntl(f.writer.fd(), F_DUPFD_CLOEXEC, 0));
  if (!stream->fd.valid()) return;  // everyone is answered from the stored file instead
  stream->body = f.body = std::make_shared<listener::GrowingBody>();
  f.body->Advance(f.received);
  stream->length = length;
  for (auto& waiter : TakeStreamingWaiters(f, stream))
    std::move(waiter.reply).Send(StreamAnswer(*stream, f.path, f.snapshot->headers));
}

void ContentService::AnswerWhole(FetchState& f) {
  for (auto& waiter : TakeStreamingWaiters(f)) {
    Response r = Response::Bytes(200, f.wholeBody, ContentTypeFor(f.path));
    r.headers.emplace_back("Cache-Control", "no-cache");
    AddCommonHeaders(r, f.snapshot->headers);
    std::move(waiter.reply).Send(std::move(r));
  }
}

std::vector<ContentService::Waiter> ContentService::TakeStreamingWaiters(
    FetchState& f, const std::shared_ptr<Stream>& stream) {
  std::vector<Waiter> streaming;
  MutexLock lock(mutex_);
  auto it = downloads_.find(f.path);
  if (it == downloads_.end() || it->second.fetch.get() != &f) return streaming;
  Download& download = it->second;
  download.stream = stream;
  auto& waiters = download.waiters;
  for (auto w = waiters.begin(); w != waiters.end();) {
    if (!w->streams) {
      ++w;
      continue;
    }
    streaming.push_back(std::move(*w));
    w = waiters.erase(w);
  }
  return streaming;
}

void ContentService::Finish(FetchState& f,
                            const std::function<listener::Response(const Waiter&)>& make) {
  Download download;
  {
    MutexLock lock(mutex_);
    auto it = downloads_.find(f.path);
    if (it == downloads_.end() || it->second.fetch.get() != &f) return;
    download = std::move(it->second);
    downloads_.erase(it);
  }
  if (download.stream && !f.complete) download.stream->body->Fail();
  // Each answer is written on the listener's thread; Send only hands it over.
  for (auto& waiter : download.waiters) std::move(waiter.reply).Send(make(waiter));
}

// Everyone waiting is answered from the stored file, with its validators and their ranges.
void ContentService::FinishFromStore(FetchState& f) {
  const std::filesystem::path& cache = f.snapshot->cache;
  const AnswerHeaders& headers = f.snapshot->headers;
  Finish(f, [&](const Waiter& waiter) {
    UniqueFd fd = OpenBeneath(cache, f.path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return Plain(500, "cannot open " + ShownTarget(f.path) + " once stored", headers);
    return FileAnswer(FileStamp::Of(st), nullptr, std::move(fd), f.path, waiter.conditions.View(),
                      headers);
  });
}

}  // namespace tobble
