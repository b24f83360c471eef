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
#include "net/client.h"
#include "platform/http/http_thread_client.h"
#include "shell/localserver/internal/content_service.h"

namespace tobble {

// The client the fetches from an "https://" content server run on: one per process, on its own
// thread, with up to ContentService::kConnectionsPerHost connections to the content server. Plain
// "http://" ones run on the listener's own client, on its thread.
HttpThreadClient& SecureFetchClient();

// A plain-text answer with the common headers.
listener::Response Plain(int status, std::string text, const AnswerHeaders& headers);

// One download's exchange with the content server; its fields are the fetch thread's (the
// listener's, or the secure client's) but for the transfer handles, which Detach cancels from the
// main thread.
struct ContentService::FetchState {
  FetchState(std::string path, std::shared_ptr<const ContentSnapshot> snapshot,
             std::optional<FetchedRecord> had, listener::Client client)
      : path(std::move(path)),
        snapshot(std::move(snapshot)),
        had(std::move(had)),
        client(std::move(client)) {}
  // A body that never came whole cuts the answers that were sending it.
  ~FetchState() {
    if (body && !complete) body->Fail();
  }
  void Cancel() {
    cancelled = true;
    MutexLock lock(mutex);
    CancelTransfers();
  }
  void CancelTransfers() TOBBLE_REQUIRES(mutex) {
    listener::Client::Cancel(plain);
    if (secure) SecureFetchClient().Cancel(secure);
  }

  const std::string path;  // decoded, beneath the content root
  const std::shared_ptr<const ContentSnapshot> snapshot;
  const std::optional<FetchedRecord> had;  // the stored copy's record when this is a re-check
  const listener::Client client;           // the listener's, that the request came to
  std::string url;
  int hops = 0;
  std::int64_t length = -1;  // announced; -1: unknown (answered once stored)
  std::uint64_t received = 0;
  FetchedRecord record;  // the validators that came with the body
  BeneathWriter writer;
  std::string failure;  // why the body cannot be kept (it names the content root)
  std::shared_ptr<listener::GrowingBody> body;
  // The body when it came whole in its first piece: the plain GETs get it from here once stored.
  std::shared_ptr<const std::string> wholeBody;
  bool complete = false;
  std::atomic<bool> cancelled{false};

  Mutex mutex;
  std::shared_ptr<listener::FetchTransfer> plain TOBBLE_GUARDED_BY(mutex);
  std::shared_ptr<HttpThreadClient::Transfer> secure TOBBLE_GUARDED_BY(mutex);
};

}  // namespace tobble
