#pragma once

// The local server's fetches from the content server, on a thread of their own. Internal to the
// content service.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/files/beneath_writer.h"
#include "base/threading/mutex.h"
#include "base/threading/thread_annotations.h"
#include "platform/http/http_thread_client.h"
#include "shell/localserver/internal/content_service.h"

namespace tobble {

// The client every fetch runs on: one per process, on its own thread, with up to
// ContentService::kConnectionsPerHost connections to the content server.
HttpThreadClient& FetchClient();

// A plain-text answer with the common headers.
listener::Response Plain(int status, std::string text, const AnswerHeaders& headers);

// One download's exchange with the content server; its fields are the fetch thread's but for
// the transfer handle, which Detach cancels from the main thread.
struct ContentService::FetchState {
  FetchState(std::string path, std::shared_ptr<const ContentSnapshot> snapshot,
             std::optional<FetchedRecord> had)
      : path(std::move(path)), snapshot(std::move(snapshot)), had(std::move(had)) {}
  // A body that never came whole cuts the answers that were sending it.
  ~FetchState() {
    if (body && !complete) body->Fail();
  }
  void Cancel() {
    cancelled = true;
    MutexLock lock(mutex);
    FetchClient().Cancel(transfer);
  }

  const std::string path;  // decoded, beneath the content root
  const std::shared_ptr<const ContentSnapshot> snapshot;
  const std::optional<FetchedRecord> had;  // the stored copy's record when this is a re-check
  std::string url;
  int hops = 0;
  std::int64_t length = -1;  // announced; -1: unknown (answered once stored)
  std::uint64_t received = 0;
  FetchedRecord record;  // the validators that came with the body
  BeneathWriter writer;
  std::string failure;  // why the body cannot be kept (it names the content root)
  std::shared_ptr<listener::GrowingBody> body;
  bool complete = false;
  std::atomic<bool> cancelled{false};

  Mutex mutex;
  std::shared_ptr<HttpThreadClient::Transfer> transfer TOBBLE_GUARDED_BY(mutex);
};

}  // namespace tobble
