#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/http/http_client.h"
#include "shell/content/asset_bundle_manager.h"
#include "shell/content/internal/content_root.h"

namespace tobble {

// The read of the next packaged file to copy runs while the one before is written and its
// frames pass, so a copy seldom waits a frame for its own read. At most two files are held.
class PackagedReadAhead {
 public:
  explicit PackagedReadAhead(std::filesystem::path root) : root_(std::move(root)) {}

  // Reads ahead the first file from `from` on that is to be copied.
  void From(size_t from, bool refresh) {
    const auto& files = AssetBundleManager::kPackagedFiles;
    for (size_t i = from; i < files.size(); ++i) {
      if (!refresh && RegularFileBeneath(root_, files[i])) continue;
      if (name_ != files[i]) {
        name_ = files[i];
        read_ = HttpClient::ReadPackaged(name_);
      }
      return;
    }
    Drop();
  }

  Async<HttpResponse> Take(const std::string& file) {
    if (name_ != file || !read_) return HttpClient::ReadPackaged(file);
    Async<HttpResponse> read = std::move(*read_);
    Drop();
    return read;
  }

 private:
  void Drop() {
    name_.clear();
    read_.reset();
  }

  std::filesystem::path root_;
  std::string name_;
  std::optional<Async<HttpResponse>> read_;
};

}  // namespace tobble
