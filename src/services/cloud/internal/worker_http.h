#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>

namespace tobble::cloud {

struct WorkerResponse {
  int status = 0;  // 0 when no answer came
  bool connectionError = false;
  std::string error;
  std::string body;
  std::string retryAfter;  // the Retry-After header, when given
  bool ok() const { return !connectionError && status >= 200 && status < 300; }
};

// Blocking HTTP for the cloud client's worker thread: its own main context and session, never
// touching the app's main context. Make and use it on one thread only.
class WorkerHttp {
 public:
  explicit WorkerHttp(double timeout_seconds);
  ~WorkerHttp();
  WorkerHttp(const WorkerHttp&) = delete;
  WorkerHttp& operator=(const WorkerHttp&) = delete;

  WorkerResponse Get(const std::string& url);
  WorkerResponse PostJson(const std::string& url, const std::string& json_body);

 private:
  WorkerResponse Send(SoupMessage* msg);
  GMainContext* context_ = nullptr;
  SoupSession* session_ = nullptr;
};

}  // namespace tobble::cloud
