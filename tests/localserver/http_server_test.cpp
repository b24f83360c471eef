/*
 * Runs the HTTPServer component inside a real engine and sends it requests from a client over
 * local connections. A probe scene links the server's OnRequest event to a subscriber that records
 * each target and thread and echoes the target, so a reply proves the whole path from socket to
 * component. Load builds the scene and ticks once, which is when the server starts listening
 * unless startOnAwake is false. Replies are awaited while the engine keeps running, because
 * requests are handled on the main thread.
 */
#include "localserver/http_server.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "content_server.h"
#include "dialogs/dialog_manager.h"
#include "dialogs/register.h"
#include "engine/config_error.h"
#include "local_server_fixture.h"

namespace tobble::testing {
namespace {

// Records what reaches it and answers with the target it saw.
class ProbeSubscriber : public ComponentOf<ProbeSubscriber>, public RequestSubscriber {
 public:
  // Scenes use this name twice: as the component's type and as the first half of the method
  // "ProbeSubscriber.OnRequest".
  static constexpr const char* kTypeName = "ProbeSubscriber";
  std::vector<std::string> targets;
  std::vector<std::thread::id> threads;
  // The lists have no lock, which relies on the rule tested below that requests arrive on the main
  // thread.
  void OnRequest(ListenerContext& context) override {
    targets.push_back(context.RawTarget());
    threads.push_back(std::this_thread::get_id());
    context.RespondText(200, "saw " + context.RawTarget());
  }
};

ComponentRegistry ProbeRegistry() {
  ComponentRegistry r = LocalServerRegistry();
  r.Register<ProbeSubscriber>();
  return r;
}

nlohmann::json ProbeScene(const nlohmann::json& server_settings) {
  nlohmann::json server = {
      {"type", "HTTPServer"},
      {"port", 0},
      {"OnRequest", {{{"object", "Probe"}, {"method", "ProbeSubscriber.OnRequest"}}}}};
  // Given settings replace the defaults key by key. Port 0 lets the system pick a free port, while
  // {"port", 70000} overwrites it, and a given OnRequest replaces the whole list of subscribers.
  for (auto& [key, value] : server_settings.items()) server[key] = value;
  return {{"objects",
           {{{"name", "HTTPServer"}, {"components", {server}}},
            {{"name", "Probe"}, {"components", {{{"type", "ProbeSubscriber"}}}}}}}};
}

class HTTPServerTest : public ::testing::Test {
 protected:
  // The tick starts the components. A test that loads a second scene calls engine.Quit first, so
  // that the earlier listener is gone.
  void Load(const nlohmann::json& server_settings = nlohmann::json::object()) {
    engine.LoadSceneJson(ProbeScene(server_settings), "probe scene");
    engine.Tick(1.0 / 30);
  }
  HTTPServer& server() { return HTTPServer::Instance(); }
  // Looked up on each call, since loading a scene creates a new component.
  ProbeSubscriber& probe() { return *engine.Find("Probe")->GetComponent<ProbeSubscriber>(); }
  Reply Get(int port, const std::string& target, const std::string& host = "localhost") {
    return ClientRun(port, GetRequest(target, host)).Wait(engine);
  }

  ScopedAppSettings settings{AppSettings{}};
  LogCapture log;
  Engine engine{ProbeRegistry()};
};

TEST_F(HTTPServerTest, PrefixIsBuiltFromPortAndPathWhenTheComponentStarts) {
  const std::tuple<int, const char*, std::optional<int>, const char*> cases[] = {
      {50000, "/", std::nullopt, "http://*:50000/"},
      {50000, "/game/", std::nullopt, "http://*:50000/game/"},
      {50000, "/", 4567, "http://*:4567/"},  // --port reaches the listener through the settings
  };
  for (auto& [port, path, override_port, prefix] : cases) {
    // Fresh settings for each case, so that a listenPort set by one does not carry over into
    // another.
    settings.get() = AppSettings{};
    if (override_port) settings.get().Mutable()["listenPort"] = *override_port;
    Load({{"port", port}, {"path", path}, {"startOnAwake", false}});
    EXPECT_EQ(server().prefix(), prefix);
    EXPECT_FALSE(server().isStarted);
    EXPECT_EQ(server().BoundPort(), 0);
    // Before it listens, the server reports the configured port, with the override taking
    // precedence: 50000 with 4567 gives 4567. The path is left out, so the "/game/" case also ends
    // in a bare slash after the port.
    EXPECT_EQ(server().BaseUrl(),
              "http://localhost:" + std::to_string(override_port.value_or(port)) + "/");
    engine.Quit();
  }
}

TEST_F(HTTPServerTest, ServesEveryRequestOnTheMainThreadUnderAnyHostName) {
  Load();
  ASSERT_TRUE(server().isStarted);
  int port = server().BoundPort();
  EXPECT_GT(port, 0);
  EXPECT_EQ(server().BaseUrl(), "http://localhost:" + std::to_string(port) + "/");
  // The echo shows the target arriving as sent: %20 is not decoded and the query is kept.
  EXPECT_EQ(Get(port, "/a%20b?q=1").body, "saw /a%20b?q=1");
  EXPECT_EQ(Get(port, "/x", "tablet.example.invalid").body, "saw /x");
  EXPECT_EQ(probe().targets, (std::vector<std::string>{"/a%20b?q=1", "/x"}));
  for (auto id : probe().threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(HTTPServerTest, ListensOnLoopbackOnlyUnlessTheSceneAllowsEveryInterface) {
  Load();
  auto loopback = server().ListeningAddresses();
  ASSERT_FALSE(loopback.empty());
  // Both address families are accepted, as the listener may hold an IPv4 address, an IPv6 address
  // or both.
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
  // A fixed port is needed here: with port 0 the number is known only once the server listens, and
  // this test connects before that.
  int port = FreePort();
  Load({{"port", port}, {"startOnAwake", false}});
  EXPECT_TRUE(Get(port, "/").refused);
  Async<std::string> serving = server().StartServer();
  // The task stays open for as long as the server serves, so an unfinished task is the sign of
  // success here.
  EXPECT_FALSE(serving.Done());
  EXPECT_EQ(Get(port, "/late").body, "saw /late");
}

TEST_F(HTTPServerTest, SecondStartServerReturnsACompletedTaskAndStartsNothing) {
  Load();
  int port = server().BoundPort();
  Async<std::string> again = server().StartServer();
  // A finished task tells the caller that this call serves nothing; the first listener keeps its
  // port and goes on answering.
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
  // StopServer completes the task before it returns, with the reason as its value, so no tick is
  // needed in between.
  EXPECT_TRUE(serving.Done());
  EXPECT_EQ(serving.Value(), "the listener was stopped");
  EXPECT_FALSE(server().isStarted);
  server().StopServer();  // a second time
  EXPECT_TRUE(Get(port, "/").refused);
}

TEST_F(HTTPServerTest, ReloadStopsTheListenerAndTheNewSceneServesOnTheSamePort) {
  int port = FreePort();
  Load({{"port", port}});
  // Kept only to compare addresses. The reload destroys this component, so the pointer must not be
  // followed afterwards.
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
  // The last colon in the URL stands before the port, while the first belongs to "http:", hence
  // rfind. stoi then reads the digits after it.
  int taken = std::stoi(other.url().substr(other.url().rfind(':') + 1));

  Load({{"port", taken}});
  EXPECT_FALSE(server().isStarted);
  EXPECT_EQ(server().BoundPort(), 0);
  DialogManager& dialogs = DialogManager::Instance();
  EXPECT_EQ(dialogs.shownType(), DialogType::InitializeError);
  EXPECT_EQ(dialogs.shownCode(), 303);
  EXPECT_TRUE(log.Contains("cannot listen on port " + std::to_string(taken)));
  // Nothing built from the address reaches the other program.
  EXPECT_EQ(server().BaseUrl(), "http://localhost:0/");
}

TEST_F(HTTPServerTest, SettingsOfTheWrongShapeNameTheKey) {
  // Each setting breaks one rule: a port above 65535, a path without its slashes, a subscriber
  // without a method, and a method the component does not offer. The message must name the key at
  // fault.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {{{"port", 70000}}, "port"},
      {{{"path", "game"}}, "path"},
      {{{"OnRequest", {{{"object", "Probe"}}}}}, "OnRequest"},
      {{{"OnRequest", {{{"object", "Probe"}, {"method", "ProbeSubscriber.Other"}}}}}, "OnRequest"},
  };
  for (auto& [settings_json, key] : cases) {
    try {
      Load(settings_json);
      // Unlike FAIL, this records the failure without leaving the test, so the remaining cases
      // still run.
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
  // With no subscriber to answer, the server itself replies with 500, so the client is not left
  // waiting.
  EXPECT_EQ(Get(server().BoundPort(), "/").status, 500);
}

}  // namespace
}  // namespace tobble::testing
