#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/threading/mutex.h"
#include "base/threading/thread_annotations.h"
#include "platform/http/http_client.h"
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
  AnswerHeaders headers;                                    // what every answer carries

  static constexpr std::uint64_t kDefaultFetchLimitBytes = 256ull << 20;

  bool operator==(const ContentSnapshot&) const = default;
};

// The request handler's work, on the listener's I/O thread: answers GET and HEAD from the content
// root, else from the packaged web content (small files from memory, others straight from the
// file), with validators and byte ranges; else asks the main thread to fetch the file from the
// content server, stores a 200 answer atomically beneath the content root and answers every
// request waiting for it from the stored file. One download per file however many wait. A
// fetched file longer than the snapshot's limit, or a redirect off the content server's origin,
// is refused with 502 and nothing is stored.
class ContentService : public RequestSink, public std::enable_shared_from_this<ContentService> {
 public:
  // Any thread; requests read after this see the new snapshot.
  void Publish(std::shared_ptr<const ContentSnapshot> snapshot);
  std::shared_ptr<const ContentSnapshot> Snapshot() const;

  void OnRequest(ListenerContext& context) override;

  // Ends every download; the requests waiting for them get 503 (main thread).
  void Detach();
  std::size_t PendingDownloads() const;
  std::size_t WaitingRequests() const;

 private:
  struct Waiter {
    listener::Reply reply;
    HeldConditions conditions;
  };
  struct Download {
    std::vector<Waiter> waiters;
    std::string remote;   // the path asked of the content server, as the first request sent it
    HttpRequest request;  // main thread only
  };

  // What requests are served from: the snapshot and its folders, opened when it was published.
  // The folders are used on the listener's thread only.
  struct Serving {
    std::shared_ptr<const ContentSnapshot> snapshot;
    std::shared_ptr<ServedRoot> cache;     // null when no content root is set
    std::shared_ptr<ServedRoot> packaged;  // null when there is no packaged folder
  };

  std::shared_ptr<const Serving> CurrentServing() const;
  void Serve(const std::string& path, std::string_view raw,
             const std::shared_ptr<const Serving>& serving, ListenerContext& context);
  void Fetch(const std::string& path, std::string_view raw,
             std::shared_ptr<const ContentSnapshot> snapshot, ListenerContext& context);
  void StartDownload(const std::string& path, std::shared_ptr<const ContentSnapshot> snapshot);
  // Where one answer's body goes as it arrives: a temporary beneath the content root.
  struct Store;
  void AskContentServer(const std::string& path, const std::string& url, int hops,
                        std::shared_ptr<const ContentSnapshot> snapshot);
  void OnDownloaded(const std::string& path, const std::string& url, int hops,
                    const std::shared_ptr<const ContentSnapshot>& snapshot, Store& store,
                    HttpResponse response);
  // Answers everyone waiting for `path` with what `make` builds for each.
  void Finish(const std::string& path,
              const std::function<listener::Response(const Waiter&)>& make);

  // Read on the listener's thread, written on the main thread.
  mutable Mutex mutex_;
  std::shared_ptr<const Serving> serving_ TOBBLE_GUARDED_BY(mutex_);
  std::unordered_map<std::string, Download> downloads_ TOBBLE_GUARDED_BY(mutex_);
};

}  // namespace tobble
