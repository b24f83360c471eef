#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/files/beneath.h"
#include "base/threading/mutex.h"
#include "base/threading/thread_annotations.h"
#include "platform/http/http_response.h"
#include "shell/localserver/fetched_files.h"
#include "shell/localserver/internal/file_answer.h"
#include "shell/localserver/internal/served_root.h"
#include "shell/localserver/on_request_event.h"

namespace tobble {

// What serving needs from the main thread, published there whenever it changes and read on the
// listener's thread as a whole: never changed once published.
struct ContentSnapshot {
  std::filesystem::path cache;     // the content root; empty when none is set
  std::filesystem::path packaged;  // the packaged web content; may be empty
  std::string server;              // the content server's base, no final "/"; empty when none
  std::string serverError;         // why there is no server, for the fetch's 500
  std::uint64_t fetchLimitBytes = kDefaultFetchLimitBytes;  // a longer fetched file is refused
  double fetchTimeoutSeconds = 30;  // for one exchange with the content server
  // A fetched file is asked about again when the content server vouched for it longer ago, or
  // under another content version.
  double recheckSeconds = kDefaultRecheckSeconds;
  std::string contentVersion;
  AnswerHeaders headers;  // what every answer carries

  static constexpr std::uint64_t kDefaultFetchLimitBytes = 256ull << 20;
  static constexpr double kDefaultRecheckSeconds = 3600;

  bool operator==(const ContentSnapshot&) const = default;
};

// The request handler's work, on the listener's I/O thread: answers GET and HEAD from the content
// root, else from the packaged web content (small files from memory, others straight from the
// file), with validators and byte ranges; else fetches the file from the content server (plain
// HTTP on the listener's own thread, HTTPS on the secure client's). The body is written beneath
// the content root as it arrives, to a temporary of no name (or a hidden one), and plain GETs
// waiting for it are answered from that file as it grows; it is put in place once whole, so no
// later request ever sees a part. The rest (ranges,
// conditional requests, HEAD, an answer of unknown length) are answered from the stored file.
// One download per file however many wait. A fetched file longer than the snapshot's limit, or a
// redirect off the content server's origin, is refused with 502 and nothing is stored. A fetched
// file is asked about again (If-None-Match / If-Modified-Since) when its record says so; a 304
// keeps it.
class ContentService : public RequestSink, public std::enable_shared_from_this<ContentService> {
 public:
  ~ContentService() override;

  // Any thread; requests read after this see the new snapshot.
  void Publish(std::shared_ptr<const ContentSnapshot> snapshot);
  std::shared_ptr<const ContentSnapshot> Snapshot() const;

  void OnRequest(ListenerContext& context) override;

  // Ends every download; the requests waiting for them get 503, those being answered as the
  // file arrives are cut (main thread).
  void Detach();
  std::size_t PendingDownloads() const;
  std::size_t WaitingRequests() const;

  // Connections the fetches keep to one content server at most.
  static constexpr int kConnectionsPerHost = 16;

 private:
  struct Waiter {
    listener::Reply reply;
    HeldConditions conditions;
    bool streams = false;  // a plain GET: answered from the file as it arrives
  };
  // A body being written: what the answers that stream it send from.
  struct Stream {
    std::shared_ptr<listener::GrowingBody> body;
    UniqueFd fd;  // the temporary, duplicated for each answer
    std::uint64_t length = 0;
  };
  struct FetchState;
  struct Download {
    std::vector<Waiter> waiters;
    std::shared_ptr<FetchState> fetch;  // asks for the path as the first request sent it
    std::shared_ptr<Stream> stream;     // once the body streams
  };

  // What requests are served from: the snapshot and its folders, opened when it was published.
  // The folders are used on the listener's thread only.
  struct Serving {
    std::shared_ptr<const ContentSnapshot> snapshot;
    std::shared_ptr<ServedRoot> cache;     // null when no content root is set
    std::shared_ptr<ServedRoot> packaged;  // null when there is no packaged folder
  };
  class Recheck;

  std::shared_ptr<const Serving> CurrentServing() const;
  void Serve(const std::string& path, std::string_view raw,
             const std::shared_ptr<const Serving>& serving, ListenerContext& context);
  // `had`: the stored copy is being checked with the content server.
  void Fetch(const std::string& path, std::string_view raw,
             std::shared_ptr<const ContentSnapshot> snapshot, ListenerContext& context,
             std::optional<FetchedRecord> had = std::nullopt);
  listener::Response StreamAnswer(const Stream& stream, const std::string& path,
                                  const AnswerHeaders& headers) const;

  // On the fetch thread (content_fetch.cpp).
  void Ask(const std::shared_ptr<FetchState>& fetch, const std::string& url, int hops);
  bool OnHead(const std::shared_ptr<FetchState>& fetch, const HttpResponse& head,
              std::int64_t length);
  bool OnPiece(FetchState& fetch, std::span<const std::uint8_t> piece);
  void OnEnd(FetchState& fetch, const std::string& error);
  void StartStreaming(FetchState& fetch, std::uint64_t length);
  // The body came whole in its first piece and is stored: the plain GETs waiting get it from
  // memory.
  void AnswerWhole(FetchState& fetch);
  // Takes the plain GETs waiting for `fetch`, to be answered as the body comes; later ones join
  // `stream` (none when it is null: they wait for the stored file).
  std::vector<Waiter> TakeStreamingWaiters(FetchState& fetch,
                                           const std::shared_ptr<Stream>& stream = nullptr);
  void Store(FetchState& fetch);
  void Kept(FetchState& fetch, const HttpResponse& head);
  void TooLarge(FetchState& fetch);
  void Vouch(FetchState& fetch, FetchedRecord record);
  void KeepUnchecked(FetchState& fetch);
  void CannotStore(FetchState& fetch);
  // Answers everyone still waiting for `fetch` with what `make` builds for each.
  void Finish(FetchState& fetch, const std::function<listener::Response(const Waiter&)>& make);
  void FinishFromStore(FetchState& fetch);

  // Read on the listener's and the fetch thread, written on the main thread (the snapshot) and
  // on those two (the downloads).
  mutable Mutex mutex_;
  std::shared_ptr<const Serving> serving_ TOBBLE_GUARDED_BY(mutex_);
  std::unordered_map<std::string, Download> downloads_ TOBBLE_GUARDED_BY(mutex_);
  FetchedFiles fetched_;
};

}  // namespace tobble
