#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

std::vector<std::string>& Journal() {
  static std::vector<std::string> journal;
  return journal;
}

// A component whose hooks run a scripted action, so a test can destroy or throw from any hook.
class Scripted : public ComponentOf<Scripted> {
 public:
  static constexpr const char* kTypeName = "Scripted";
  std::function<void(Scripted&)> onStart, onUpdate, onDestroy, onQuit;
  // From the scene, since a scene's components wake while it loads: what Awake throws, and
  // whether only when the scene is reloaded.
  std::string awakeThrows;
  bool onReloadOnly = false;
  bool fromScene = false;  // only these journal their Awake
  void Configure(const SettingsReader& settings) override {
    fromScene = true;
    awakeThrows = settings.GetString("awakeThrows", "");
    onReloadOnly = settings.GetBool("onReloadOnly", false);
  }
  void Awake() override {
    if (!fromScene) return;
    Journal().push_back(gameObject().name() + ".Awake");
    if (onReloadOnly && engine().SceneLoadCount() < 2) return;
    if (awakeThrows == "runtime_error") throw std::runtime_error("awake broke");
    if (awakeThrows == "ConfigError") throw ConfigError("awake found a scene fault");
    if (awakeThrows == "int") throw 7;
  }
  void Start() override { Run("Start", onStart); }
  void Update() override { Run("Update", onUpdate); }
  void OnDestroy() override { Run("OnDestroy", onDestroy); }
  void OnApplicationQuit() override { Run("Quit", onQuit); }

 private:
  void Run(const char* hook, const std::function<void(Scripted&)>& action) {
    Journal().push_back(gameObject().name() + "." + hook);
    if (action) action(*this);
  }
};

class HookFaultTest : public ::testing::Test {
 protected:
  HookFaultTest() { Journal().clear(); }
  static ComponentRegistry Registry() {
    ComponentRegistry registry;
    registry.Register<Scripted>();
    return registry;
  }
  Scripted& Add(const std::string& name) {
    return engine.CreateObject(name).AddComponent<Scripted>();
  }
  Engine engine{Registry()};
};

TEST_F(HookFaultTest, WhatAnOnDestroyDestroysGetsItsOwnOnDestroy) {
  auto& a = Add("A");
  Add("B");
  auto& c = Add("C");
  a.onDestroy = [this](Scripted&) { engine.Destroy(*engine.Find("B")); };
  c.onDestroy = [this](Scripted&) {
    if (auto* other = engine.Find("A")) engine.Destroy(*other->GetComponent<Scripted>());
  };
  engine.Destroy(c);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"C.OnDestroy", "A.OnDestroy", "B.OnDestroy"}));
  EXPECT_EQ(engine.Find("B"), nullptr);
  ASSERT_NE(engine.Find("A"), nullptr) << "destroying a component keeps its object";
  EXPECT_TRUE(engine.Find("A")->components().empty());
}

TEST_F(HookFaultTest, AThrowingHookIsLoggedAndTheFrameGoesOn) {
  auto& a = Add("A");
  Add("B");
  a.onStart = [](Scripted&) { throw std::runtime_error("start broke"); };
  a.onUpdate = [](Scripted&) { throw std::runtime_error("update broke"); };
  LogCapture log;
  ASSERT_NO_THROW(engine.Tick(0.1));
  ASSERT_NO_THROW(engine.Tick(0.1));
  EXPECT_EQ(Journal(), (std::vector<std::string>{"A.Start", "B.Start", "A.Update", "B.Update",
                                                 "A.Update", "B.Update"}));
  EXPECT_EQ(log.Count("start broke"), 1);
  EXPECT_EQ(log.Count("update broke"), 2);
  ASSERT_EQ(log.Errors().size(), 3u);
  EXPECT_NE(log.Errors()[0].find("Scripted"), std::string::npos);
  EXPECT_NE(log.Errors()[0].find("'A'"), std::string::npos);
  // Destroys outside a frame still take effect at once after the faults.
  engine.Destroy(*engine.Find("B"));
  EXPECT_EQ(engine.Find("B"), nullptr);
  EXPECT_EQ(Journal().back(), "B.OnDestroy");
}

TEST_F(HookFaultTest, ThrowingDestroyAndQuitHooksDoNotStopTheOthers) {
  auto& a = Add("A");
  Add("B");
  a.onDestroy = [](Scripted&) { throw std::runtime_error("destroy broke"); };
  a.onQuit = [](Scripted&) { throw std::logic_error("quit broke"); };
  LogCapture log;
  ASSERT_NO_THROW(engine.Quit());
  EXPECT_EQ(Journal(),
            (std::vector<std::string>{"A.Quit", "B.Quit", "A.OnDestroy", "B.OnDestroy"}));
  EXPECT_EQ(engine.ObjectCount(), 0u);
  EXPECT_EQ(log.Errors().size(), 2u);
}

nlohmann::json SceneWhoseFirstAwakeThrows(const std::string& what, bool on_reload_only = false) {
  nlohmann::json thrower = {
      {"type", "Scripted"}, {"awakeThrows", what}, {"onReloadOnly", on_reload_only}};
  return {{"objects",
           {{{"name", "Thrower"}, {"components", {thrower}}},
            {{"name", "Other"}, {"components", {{{"type", "Scripted"}}}}}}}};
}

// A reload runs inside a frame (inside the frame loop's GLib callback): whatever an Awake
// throws there is logged, the rest of the scene wakes and the frames go on.
TEST_F(HookFaultTest, AThrowingAwakeDuringAReloadIsLoggedAndTheFrameGoesOn) {
  for (const char* what : {"runtime_error", "ConfigError", "int"}) {
    Engine reloading{Registry()};
    reloading.LoadSceneJson(SceneWhoseFirstAwakeThrows(what, true), "scene");
    Journal().clear();
    LogCapture log;
    reloading.RequestSceneReload();
    ASSERT_NO_THROW(reloading.Tick(0.1)) << what;
    // The old scene's frame and destroys, then the new scene wakes: all of it.
    ASSERT_GE(Journal().size(), 2u);
    EXPECT_EQ(std::vector<std::string>(Journal().end() - 2, Journal().end()),
              (std::vector<std::string>{"Thrower.Awake", "Other.Awake"}))
        << what;
    ASSERT_EQ(log.Errors().size(), 1u) << what;
    EXPECT_NE(log.Errors()[0].find("Awake of Scripted on 'Thrower' failed"), std::string::npos)
        << log.Errors()[0];
    ASSERT_NE(reloading.Find("Other"), nullptr) << what << ": the scene is not left empty";
    ASSERT_NE(reloading.Find("Thrower"), nullptr) << what;
    reloading.Tick(0.1);
    EXPECT_EQ(Journal().back(), "Other.Update") << what << ": the next frame runs";
  }
}

// While the scene file itself loads, a scene fault found by an Awake fails the load (the shell
// says so at start); any other throw ends only that Awake.
TEST_F(HookFaultTest, AtLoadOnlyAConfigErrorFromAwakeFailsTheLoad) {
  LogCapture log;
  EXPECT_THROW(engine.LoadSceneJson(SceneWhoseFirstAwakeThrows("ConfigError"), "scene"),
               ConfigError);
  EXPECT_EQ(engine.ObjectCount(), 0u);
  EXPECT_TRUE(log.Errors().empty()) << "the load's caller reports it";
  ASSERT_NO_THROW(engine.LoadSceneJson(SceneWhoseFirstAwakeThrows("runtime_error"), "scene"));
  EXPECT_NE(engine.Find("Other"), nullptr);
  EXPECT_EQ(log.Count("awake broke"), 1);
}

TEST_F(HookFaultTest, AFailedSceneLoadLeavesNoHalfSceneBehind) {
  const auto scene = nlohmann::json::parse(
      R"({"objects":[{"name":"First","components":[{"type":"Scripted"}]},
                     {"name":"Second","components":[{"type":"Missing"}]}]})");
  EXPECT_THROW(engine.LoadSceneJson(scene, "scene"), ConfigError);
  EXPECT_EQ(engine.Find("First"), nullptr);
  EXPECT_EQ(engine.ObjectCount(), 0u);
  // The engine is still in a consistent state: a destroy outside a frame is immediate.
  Add("Later");
  engine.Destroy(*engine.Find("Later"));
  EXPECT_EQ(engine.ObjectCount(), 0u);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"Later.OnDestroy"}));
}

}  // namespace
}  // namespace tobble::testing
