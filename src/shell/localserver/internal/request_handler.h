#pragma once

#include <memory>
#include <string>

#include "engine/component.h"
#include "shell/localserver/internal/content_service.h"
#include "shell/localserver/on_request_event.h"

namespace tobble {

class Session;

// Answers every request of the local listener: from the content root (the cache directory),
// else from the packaged web content, else by fetching the file from the content server of
// the current release target, storing it in the content root and answering with it.
//
// The answering runs on the listener's thread (ContentService). This component lives on the main
// thread: it publishes what serving needs from there (the content root, the packaged folder,
// the release target's AppURL row, the content version) as a snapshot each time it changes; the
// fetches run on a client of their own thread. Only a 200 answer is stored, through a hidden
// temporary file renamed into place.
class RequestHandler : public ComponentOf<RequestHandler>, public RequestSubscriber {
 public:
  static constexpr const char* kTypeName = "RequestHandler";

  // The content server's base URL as last published.
  std::string server;

  std::shared_ptr<RequestSink> Sink() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  // Sets `server` to the current target's AppURL entry as it stands (serving does not use it).
  void Init();

  // Downloads in flight, one per file however many requests wait for it.
  std::size_t PendingDownloads() const;
  // Requests waiting for those downloads.
  std::size_t WaitingRequests() const;

  // What serving would use now: the current target's AppURL entry without its final "/" (or
  // why there is none), the content root and the packaged folder, and from the settings file
  // the fetch limit (`fetchLimitMiB`, 256 when absent) and whether answers carry the
  // cross-origin isolation headers (`crossOriginIsolation`, off when absent), how long a
  // fetched file is answered before it is asked about again (`contentRecheckSeconds`, 3600),
  // and the login's content version.
  static ContentSnapshot CurrentSnapshot();

  // The preference holding the last content version the login answer named.
  static constexpr const char* kContentVersionKey = "ContentVersion";

 private:
  static std::string ContentVersion(const Session& session);
  void PublishIfChanged();

  std::shared_ptr<ContentService> service_;
};

}  // namespace tobble
