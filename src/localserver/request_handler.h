#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/component.h"
#include "engine/http/http_client.h"
#include "localserver/file_cache.h"
#include "localserver/on_request_event.h"

namespace tobble {

// Answers every request of the local listener: from the content root (the cache directory),
// else from the packaged files, else by fetching the file from the content server of the
// current release target, storing it in the content root and answering with it.
//
// A fetch does not hold up the frame loop: the request waits while the download runs, other
// requests are served meanwhile, and requests for a file already being fetched wait for that
// same download. Only a 200 answer is stored, through a temporary file renamed into place.
class RequestHandler : public ComponentOf<RequestHandler>, public RequestSubscriber {
 public:
  static constexpr const char* kTypeName = "RequestHandler";

  // The content server's base URL of the last fetch.
  std::string server;

  void OnRequest(ListenerContext& context) override;
  // Sets `server` to the current target's AppURL entry as it stands (serving does not use it).
  void Init();

  // Downloads in flight, one per file however many requests wait for it.
  std::size_t PendingDownloads() const { return downloads_.size(); }
  // Requests waiting for those downloads.
  std::size_t WaitingRequests() const;

  // The current target's AppURL entry without its final "/"; throws when there is none.
  static std::string ContentServerBase();

 private:
  struct Download {
    HttpRequest request;
    std::vector<PendingResponse> waiters;
  };

  void Serve(std::string_view path, ListenerContext& context);
  void Fetch(std::string_view path, ListenerContext& context);
  void OnDownloaded(const std::string& path, HttpResponse response);

  std::string scratch_;  // reused for every file name, so a hit allocates nothing for it
  FileCache files_;
  std::unordered_map<std::string, std::unique_ptr<Download>> downloads_;
};

}  // namespace tobble
