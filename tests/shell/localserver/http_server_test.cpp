/*
 * Runs the HTTP server component inside a real engine and talks to it over loopback sockets. Each
 * scene pairs the server with a probe component whose sink records the target and thread of a
 * request and echoes the target back, so a test can check both what the client got and what
 * reached the subscriber. Requests arrive on the listener's thread while the test thread ticks the
 * engine, hence the mutex around the records. The tests cover path filtering, start and stop,
 * reload, a port already taken, and bad settings.
 */
#include "shell/localserver/http_server.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/config_error.h"
#include "base/threading/mutex.h"
#include "content_server.h"
#include "local_server_fixture.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/register.h"
#include "support/test_port.h"

namespace tobble::testing {
namespace {

// Records what reaches it and answers with the target it saw.
class ProbeSink : public RequestSink {
 public:
  // Runs on the listener's thread. The target is copied first and recorded before the answer goes
  // out, so once a client has its reply the record is already there to be checked.
  void OnRequest(ListenerContext& context) override {
    std::string target(context.RawTarget());
    {
      // The lock covers only the two vectors, which grow together so that equal indexes belong to
      // the same request; answering happens outside it.
      MutexLock lock(mutex);
      targets.push_back(target);
      threads.push_back(std::this_thread::get_id());
    }
    context.Respond(listener::Response::Text(200, "saw " + target));
  }
  Mutex mutex;
  std::vector<std::string> targets;
  std::vector<std::thread::id> threads;
};

class ProbeSubscriber : public ComponentOf<ProbeSubscriber>, public RequestSubscriber {
 public:
  static constexpr const char* kTypeName = "ProbeSubscriber";
  std::shared_ptr<RequestSink> Sink() override { return sink; }
  // Returns a copy made under the lock, so the test can compare it while the listener's thread may
  // still be adding records.
  std::vector<std::string> targets() {
    MutexLock lock(sink->mutex);
    return sink->targets;
  }
  std::vector<std::thread::id> threads() {
    MutexLock lock(sink->mutex);
    return sink->threads;
  }
  // Shared ownership lets a holder of the pointer from Sink() keep the sink alive after this
  // component is gone.
  std::shared_ptr<ProbeSink> sink = std::make_shared<ProbeSink>();
};

ComponentRegistry ProbeRegistry() {
  ComponentRegistry r = LocalServerRegistry();
  r.Register<ProbeSubscriber>();
  return r;
}

// Port 0 asks for any free port, so tests need not agree on one and read the real number from
// BoundPort().
nlohmann::json ProbeScene(const nlohmann::json& server_settings) {
  nlohmann::json server = {
      {"type", "HTTPServer"},
      {"port", 0},
      {"OnRequest", {{{"object", "Probe"}, {"method", "ProbeSubscriber.OnRequest"}}}}};
  // A setting replaces the default under the same key as a whole: {"port", 70000} overwrites the
  // 0, and an "OnRequest" value drops the default subscription rather than adding to it.
  for (auto& [key, value] : server_settings.items()) server[key] = value;
  return {{"objects",
           {{{"name", "HTTPServer"}, {"components", {server}}},
            {{"name", "Probe"}, {"components", {{{"type", "ProbeSubscriber"}}}}}}}};
}

class HTTPServerTest : public ::testing::Test {
 protected:
  // The tick is part of loading because components start in a frame, not when the scene is read;
  // without it the server would not be listening yet.
  void Load(const nlohmann::json& server_settings = nlohmann::json::object()) {
    engine.LoadSceneJson(ProbeScene(server_settings), "probe scene");
    engine.Tick(1.0 / 30);
  }
  HTTPServer& server() { return HTTPServer::Instance(); }
  ProbeSubscriber& probe() { return *engine.Find("Probe")->GetComponent<ProbeSubscriber>(); }
  Reply Get(int port, const std::string& target, const std::string& host = "localhost") {
    // The client blocks on a thread of its own while Wait keeps ticking the engine here.
    return ClientRun(port, GetRequest(target, host)).Wait(engine);
  }

  // Members are built in this order and destroyed in reverse, so the settings and the log capture
  // are in place before the engine exists and outlast it.
  ScopedAppSettings settings{AppSettings{}};
  LogCapture log;
  Engine engine{ProbeRegistry()};
};

TEST_F(HTTPServerTest, ServesEveryRequestOnTheListenersThreadUnderAnyHostName) {
  Load();
  ASSERT_TRUE(server().isStarted);
  int port = server().BoundPort();
  EXPECT_GT(port, 0);
  EXPECT_EQ(server().BaseUrl(), "http://localhost:" + std::to_string(port) + "/");
  // The target arrives undecoded and with its query: "%20" stays as it is and "?q=1" is not cut
  // off.
  EXPECT_EQ(Get(port, "/a%20b?q=1").body, "saw /a%20b?q=1");
  EXPECT_EQ(Get(port, "/x", "tablet.example.invalid").body, "saw /x");
  EXPECT_EQ(probe().targets(), (std::vector<std::string>{"/a%20b?q=1", "/x"}));
  auto threads = probe().threads();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_NE(threads[0], std::this_thread::get_id());  // never the main thread
  EXPECT_EQ(threads[0], threads[1]);                  // one I/O thread, one request at a time
}

// A path other than "/" delivers only what lies under it; the rest gets 404 from the listener.
TEST_F(HTTPServerTest, APathOtherThanTheRootLimitsWhatIsDelivered) {
  // The match is by whole path segment: "/game/" also accepts the bare "/game", while
  // "/gamex/index.html" fails although it begins with the same letters. A query does not count as
  // part of the path, so "/game?x" passes.
  const std::pair<const char*, std::vector<std::pair<const char*, int>>> cases[] = {
      {"/game/",
       {{"/game/index.html", 200},
        {"/game", 200},
        {"/game/a/b?x=1", 200},
        {"/", 404},
        {"/gamex/index.html", 404},
        {"/other/game/", 404}}},
      {"/game", {{"/game", 200}, {"/game?x", 200}, {"/game/x", 200}, {"/games", 404}, {"/", 404}}},
  };
  for (const auto& [path, targets] : cases) {
    Load({{"path", path}});
    std::vector<std::string> delivered;
    for (const auto& [target, status] : targets) {
      EXPECT_EQ(Get(server().BoundPort(), target).status, status) << path << " " << target;
      if (status == 200) delivered.emplace_back(target);
    }
    // Comparing the full list also proves that the 404 targets never reached the subscriber.
    EXPECT_EQ(probe().targets(), delivered) << path;
    engine.Quit();
  }
}

// The port and path in force are the ones the component started with.
TEST_F(HTTPServerTest, ChangingPortOrPathAfterStartLeavesTheRunningListenerAlone) {
  int port = FreePort();
  Load({{"port", port}, {"path", "/app/"}});
  ASSERT_TRUE(server().isStarted);
  server().port = FreePort();
  server().path = "/other/";
  engine.Tick(1.0 / 30);
  EXPECT_EQ(server().BoundPort(), port);
  EXPECT_EQ(Get(port, "/app/x").body, "saw /app/x");
  EXPECT_EQ(Get(port, "/other/x").status, 404);
  // Reads the changed field, so this is the new port, and a refused connection shows that nothing
  // was opened there.
  EXPECT_TRUE(Get(server().port, "/other/x").refused);
  // A second StartServer while serving does not pick them up either.
  server().StartServer();
  EXPECT_EQ(Get(port, "/app/y").body, "saw /app/y");
  EXPECT_EQ(Get(port, "/other/y").status, 404);
}

TEST_F(HTTPServerTest, ListensOnLoopbackOnlyUnlessTheSceneAllowsEveryInterface) {
  Load();
  auto loopback = server().ListeningAddresses();
  ASSERT_FALSE(loopback.empty());
  for (const auto& address : loopback)
    EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
  engine.Quit();
  Load({{"listenAllInterfaces", true}});
  auto every = server().ListeningAddresses();
  ASSERT_FALSE(every.empty());
  for (const auto& address : every) EXPECT_TRUE(address == "0.0.0.0" || address == "::") << address;
  EXPECT_EQ(Get(server().BoundPort(), "/y").body, "saw /y");
}

TEST_F(HTTPServerTest, StartOnAwakeFalseAnswersNothingUntilStartServer) {
  int port = FreePort();
  Load({{"port", port}, {"startOnAwake", false}});
  EXPECT_TRUE(Get(port, "/").refused);
  Async<std::string> serving = server().StartServer();
  // The task stays open for as long as the server serves; it ends when the listener stops.
  EXPECT_FALSE(serving.Done());
  EXPECT_EQ(Get(port, "/late").body, "saw /late");
}

TEST_F(HTTPServerTest, SecondStartServerReturnsACompletedTaskAndStartsNothing) {
  Load();
  int port = server().BoundPort();
  Async<std::string> again = server().StartServer();
  EXPECT_TRUE(again.Done());
  EXPECT_EQ(server().BoundPort(), port);
  EXPECT_EQ(Get(port, "/still").body, "saw /still");
}

TEST_F(HTTPServerTest, StopServerEndsServingAndIsHarmlessWhenNotServing) {
  int port = FreePort();
  Load({{"port", port}, {"startOnAwake", false}});
  server().StopServer();  // before it ever started
  EXPECT_FALSE(server().isStarted);
  Async<std::string> serving = server().StartServer();
  ASSERT_TRUE(server().isStarted);
  server().StopServer();
  // Stopping completes the task from StartServer, with the reason as its value.
  EXPECT_TRUE(serving.Done());
  EXPECT_EQ(serving.Value(), "the listener was stopped");
  EXPECT_FALSE(server().isStarted);
  server().StopServer();  // a second time
  EXPECT_TRUE(Get(port, "/").refused);
}

TEST_F(HTTPServerTest, ReloadStopsTheListenerAndTheNewSceneServesOnTheSamePort) {
  // Port 0 could give the new scene a different port, so the reload needs a fixed one to show that
  // the old listener let go of it.
  const TestPort fixed;  // the port an install keeps across reloads
  const int port = fixed.port();
  Load({{"port", port}});
  HTTPServer* first = &server();
  EXPECT_EQ(Get(port, "/one").body, "saw /one");
  engine.RequestSceneReload();
  engine.Tick(1.0 / 30);  // reload at the end of this frame
  engine.Tick(1.0 / 30);  // the new scene's components start
  EXPECT_NE(&server(), first);
  EXPECT_TRUE(server().isStarted);
  EXPECT_EQ(Get(port, "/two").body, "saw /two");
}

TEST_F(HTTPServerTest, PortHeldByAnotherProgramShowsInitializeError303) {
  // Another program's server on the port the scene asks for.
  ContentServer other;
  // Takes the number after the last colon: a url ending in ":8123" gives 8123.
  int taken = std::stoi(other.url().substr(other.url().rfind(':') + 1));

  Load({{"port", taken}});
  EXPECT_FALSE(server().isStarted);
  EXPECT_EQ(server().BoundPort(), 0);
  DialogManager& dialogs = DialogManager::Instance();
  EXPECT_EQ(dialogs.ShownType(), DialogType::InitializeError);
  EXPECT_EQ(dialogs.ShownCode(), 303);
  EXPECT_TRUE(log.Contains("cannot listen on port " + std::to_string(taken)));
  // Nothing built from the address reaches the other program.
  EXPECT_EQ(server().BaseUrl(), "http://localhost:0/");
}

TEST_F(HTTPServerTest, SettingsOfTheWrongShapeNameTheKey) {
  // In turn: a port above 65535, a path without its leading slash, a subscription without a
  // method, and one naming a method that does not fit.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {{{"port", 70000}}, "port"},
      {{{"path", "game"}}, "path"},
      {{{"OnRequest", {{{"object", "Probe"}}}}}, "OnRequest"},
      {{{"OnRequest", {{{"object", "Probe"}, {"method", "ProbeSubscriber.Other"}}}}}, "OnRequest"},
  };
  for (auto& [settings_json, key] : cases) {
    try {
      Load(settings_json);
      // Reached only if Load returned normally. Load includes the first tick, so an error raised
      // while starting counts as well as one raised while reading the scene.
      ADD_FAILURE() << "no error for " << settings_json.dump();
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

TEST_F(HTTPServerTest, MissingSubscriberIsLoggedAndRequestsStillGetAnAnswer) {
  engine.LoadSceneJson(
      {{"objects",
        {{{"name", "HTTPServer"},
          {"components",
           {{{"type", "HTTPServer"},
             {"port", 0},
             {"OnRequest", {{{"object", "Nobody"}, {"method", "RequestHandler.OnRequest"}}}}}}}}}}},
      "no handler");
  engine.Tick(1.0 / 30);
  EXPECT_TRUE(log.Contains("RequestHandler on object 'Nobody' is not in the scene"));
  // The server still starts without its subscriber, and the client gets a 500 instead of waiting
  // for an answer nobody will give.
  EXPECT_EQ(Get(server().BoundPort(), "/").status, 500);
  EXPECT_TRUE(log.Contains("no subscriber answered /"));
}

}  // namespace
}  // namespace tobble::testing
