#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "content_server.h"
#include "local_server_fixture.h"

namespace tobble::testing {

// Every file below `root`, relative to it.
inline std::set<std::string> Listing(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    out.insert(std::filesystem::relative(e.path(), root));
  return out;
}

// The same without the records of fetched files, which are files beside them only where the file
// system takes no extended attributes.
inline std::set<std::string> FilesOf(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (const auto& name : Listing(root)) {
    const std::string base = std::filesystem::path(name).filename();
    if (!(base.front() == '.' && base.ends_with(".fetched"))) out.insert(name);
  }
  return out;
}

class RequestHandlerTest : public ::testing::Test {
 public:
  void SetUp() override { Load(content.url() + "/"); }

  void Load(const std::string& app_url) {
    engine.LoadSceneJson(LocalServerScene(app_url), "localserver scene");
    engine.Tick(1.0 / 30);
    ASSERT_TRUE(HTTPServer::Instance().isStarted);
    port = HTTPServer::Instance().BoundPort();
  }

  // Once answered, also waits for the download to be stored: a fetched file's answer can end
  // before the file is renamed into place.
  Reply Get(const std::string& target, bool keep_body = true) {
    Reply reply = ClientRun(port, GetRequest(target), keep_body).Wait(engine);
    Settle();
    return reply;
  }
  void Settle() {
    EXPECT_TRUE(TickUntil(
        engine, [&] { return handler().PendingDownloads() == 0; }, 10));
  }
  RequestHandler& handler() {
    return *engine.Find("RequestHandler")->GetComponent<RequestHandler>();
  }
  void Cache(const std::string& name, const std::string& data) {
    WriteFile(dirs.cache() / name, data);
  }
  void Package(const std::string& name, const std::string& data) {
    WriteFile(dirs.packaged() / name, data);
  }

  ScopedContentDirs dirs;
  ScopedAppSettings settings{AppSettings{}};
  ContentServer content;
  LogCapture log;
  Engine engine{LocalServerRegistry()};
  int port = 0;
};

}  // namespace tobble::testing
