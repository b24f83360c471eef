#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace tobble::testing {

// A content server on an ephemeral loopback port of the test's main context, for the cases that
// need one behaviour exactly: a chosen status, a download held open, a count of downloads.
class ContentServer {
 public:
  ContentServer();
  ~ContentServer();
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  // "http://127.0.0.1:<port>", no final "/".
  std::string url() const;
  // Answers `path` with `body` and `status`; anything not put is a 404.
  void Put(const std::string& path, const std::string& body, int status = 200);
  // Requests for `path` wait until Release(path).
  void Hold(const std::string& path);
  void Release(const std::string& path);
  int Hits(const std::string& path) const;
  int Held(const std::string& path) const;
  int TotalHits() const;

 private:
  struct Entry {
    std::string body;
    int status = 200;
  };
  static void OnRequest(SoupServer*, SoupServerMessage* msg, const char* path, void*, void* self);
  void Answer(SoupServerMessage* msg, const std::string& path);

  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::map<std::string, Entry> entries_;
  std::map<std::string, int> hits_;
  std::map<std::string, bool> holding_;
  std::map<std::string, std::vector<SoupServerMessage*>> held_;
};

}  // namespace tobble::testing
