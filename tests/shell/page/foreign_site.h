#pragma once

#include <map>
#include <memory>
#include <string>

typedef struct _SoupServer SoupServer;

namespace tobble::testing {

// A second web site on loopback, another origin than the local server's: it serves the given
// pages as text/html and 404 for anything else; a page whose text is "redirect:URL" answers 302
// to URL, one whose text is "slow:HTML" answers HTML a second later. It answers on the main
// context.
class ForeignSite {
 public:
  explicit ForeignSite(std::map<std::string, std::string> pages);
  ~ForeignSite();
  ForeignSite(const ForeignSite&) = delete;
  ForeignSite& operator=(const ForeignSite&) = delete;

  // "http://127.0.0.1:PORT" (no trailing slash).
  const std::string& origin() const { return origin_; }
  std::string Url(const std::string& path) const { return origin_ + path; }
  // How often `path` was asked for.
  int Requests(const std::string& path) const;

 private:
  std::map<std::string, std::string> pages_;
  std::map<std::string, int> requests_;
  SoupServer* server_ = nullptr;
  std::string origin_;
};

}  // namespace tobble::testing
