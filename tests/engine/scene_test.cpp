/*
 * Drives a real Engine with scenes given as JSON and checks what its Probe components report. A
 * Probe appends "label.Hook" to a static journal, so the order of entries across objects is the
 * order in which the engine called the hooks. Loading a scene wakes its active objects, and Start,
 * Update and a requested reload happen inside Tick, so a test loads first, then ticks, then
 * compares the journal. The later tests feed the loader malformed scenes and files and look for
 * the telling words in the ConfigError.
 */
#include <gtest/gtest.h>

#include "base/config_error.h"
#include "engine/engine.h"
#include "probe_components.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

nlohmann::json TwoProbes() {
  return nlohmann::json::parse(R"({
    "name": "start",
    "settings": {"timerCount": 10},
    "objects": [
      {"name": "A", "components": [{"type": "Probe", "label": "a"}]},
      {"name": "B", "components": [{"type": "Probe", "label": "b"}]},
      {"name": "Hidden", "active": false, "components": [{"type": "Probe", "label": "h"}]}
    ]})");
}

class SceneTest : public ::testing::Test {
 protected:
  // The journal is static and outlives each Engine, so entries left by an earlier test in the same
  // process would break the exact comparisons below.
  void SetUp() override { Probe::Journal().clear(); }
  Engine engine{ProbeRegistry()};
};

TEST_F(SceneTest, HooksRunInOrderAndWholeSceneWakesBeforeStart) {
  engine.LoadSceneJson(TwoProbes(), "test scene");
  EXPECT_EQ(Probe::Journal(), (std::vector<std::string>{"a.Awake", "b.Awake"}));
  engine.Tick(0.1);
  engine.Tick(0.1);
  // Loading gave the two Awake entries. The first tick adds both Starts and then both Updates, and
  // the second adds only the two Updates, which makes eight. The inactive "Hidden" leaves no
  // entry.
  EXPECT_EQ(Probe::Journal(),
            (std::vector<std::string>{"a.Awake", "b.Awake", "a.Start", "b.Start", "a.Update",
                                      "b.Update", "a.Update", "b.Update"}));
  EXPECT_EQ(engine.SceneSettings()["timerCount"], 10);
  // Emptied so that the next comparison sees only what Quit causes: both Quit hooks run before the
  // first OnDestroy, and the probe that never woke gets neither.
  Probe::Journal().clear();
  engine.Quit();
  EXPECT_EQ(Probe::Journal(),
            (std::vector<std::string>{"a.Quit", "b.Quit", "a.OnDestroy", "b.OnDestroy"}));
}

TEST_F(SceneTest, InactiveObjectsAreNotFoundAndWakeWhenActivated) {
  engine.LoadSceneJson(TwoProbes(), "test scene");
  EXPECT_EQ(engine.Find("Hidden"), nullptr);
  // Find skips inactive objects, so the engine's own object list is searched for the pointer.
  GameObject* hidden = nullptr;
  for (auto& o : engine.objects())
    if (o->name() == "Hidden") hidden = o.get();
  ASSERT_NE(hidden, nullptr);
  hidden->SetActive(true);
  // No Tick lies between SetActive and this check, so activation itself must call Awake.
  EXPECT_EQ(Probe::Journal().back(), "h.Awake");
  EXPECT_EQ(engine.Find("Hidden"), hidden);
}

TEST_F(SceneTest, DisabledComponentWakesButDoesNotStartUntilEnabled) {
  engine.LoadSceneJson(nlohmann::json::parse(R"({"objects": [
      {"name": "A", "components": [{"type": "Probe", "label": "a", "enabled": false}]}]})"),
                       "s");
  engine.Tick(0.1);
  EXPECT_EQ(Probe::Journal(), (std::vector<std::string>{"a.Awake"}));
  auto* probe = engine.FindFirstComponent<Probe>();
  ASSERT_NE(probe, nullptr);  // found although disabled
  probe->SetEnabled(true);
  engine.Tick(0.1);
  EXPECT_EQ(Probe::Journal(), (std::vector<std::string>{"a.Awake", "a.Start", "a.Update"}));
}

TEST_F(SceneTest, DestroyedComponentIsGoneFromLookupsAtOnce) {
  engine.LoadSceneJson(TwoProbes(), "test scene");
  auto* a = engine.Find("A")->GetComponent<Probe>();
  ComponentRef<Probe> ref(a);
  engine.Destroy(*a);
  // The reference turns false as soon as its component is destroyed, with no Tick needed.
  EXPECT_FALSE(ref);
  EXPECT_EQ(engine.Find("A")->GetComponent<Probe>(), nullptr);
  EXPECT_NE(engine.Find("A"), nullptr);  // only the component goes
  EXPECT_EQ(Probe::Journal().back(), "a.OnDestroy");
}

TEST_F(SceneTest, ReloadRecreatesObjectsAtEndOfFrameAndKeepsSurvivors) {
  engine.LoadSceneJson(TwoProbes(), "test scene");
  auto& keeper = engine.CreateObject("Keeper");
  auto& kept = keeper.AddComponent<Probe>();
  kept.label = "k";
  // An arbitrary start value that a newly created probe would not have, so the count checked below
  // also proves that this same component lived through the reload.
  kept.updates = 41;
  engine.DontDestroyOnLoad(keeper);
  ComponentRef<Probe> old_a(engine.Find("A")->GetComponent<Probe>());
  engine.Tick(0.1);
  engine.RequestSceneReload();
  EXPECT_TRUE(old_a);  // not before the end of the frame
  Probe::Journal().clear();
  engine.Tick(0.1);
  EXPECT_FALSE(old_a);
  EXPECT_NE(engine.Find("A"), nullptr);
  EXPECT_EQ(engine.Find("Keeper")->GetComponent<Probe>(), &kept);
  // 41 plus one update in the tick before the request and one in the tick that reloads.
  EXPECT_EQ(kept.updates, 43);
  EXPECT_EQ(engine.SceneLoadCount(), 2);
  auto& j = Probe::Journal();
  EXPECT_NE(std::find(j.begin(), j.end(), "a.OnDestroy"), j.end());
  // The new objects wake within the reloading tick but do not start in it, so the last active
  // object's Awake closes the journal.
  EXPECT_EQ(j.back(), "b.Awake");
}

// One faulty scene: the suffix for the test's name, the JSON text, and a part of the message that
// must appear. The text has to parse, since a parse error here would not be a ConfigError.
struct BadScene {
  const char* name;
  const char* json;
  const char* expected;
};

class BadSceneTest : public SceneTest, public ::testing::WithParamInterface<BadScene> {};

TEST_P(BadSceneTest, FailsWithOneLineNamingTheFault) {
  auto p = GetParam();
  try {
    engine.LoadSceneJson(nlohmann::json::parse(p.json), "scene file s.json");
    // FAIL returns from the test and throws nothing under the default settings, so the catch below
    // does not swallow it.
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find(p.expected), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("s.json"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSceneTest,
    ::testing::Values(
        BadScene{"NotObject", "[1]", "must be a JSON object"},
        BadScene{"UnknownType", R"({"objects":[{"name":"X","components":[{"type":"Nope"}]}]})",
                 "object 'X': unknown component type 'Nope'"},
        BadScene{"WrongSettingType",
                 R"({"objects":[{"name":"X","components":[{"type":"Probe","label":5}]}]})",
                 "object 'X', component Probe: setting 'label' must be a string"},
        BadScene{"NoName", R"({"objects":[{"components":[]}]})", "needs a string 'name'"}),
    [](const auto& info) { return info.param.name; });

TEST(SceneFileTest, MissingAndNonJsonFilesNameTheFile) {
  Engine engine{ProbeRegistry()};
  TempDir dir;
  // The inner catch checks the message and then rethrows, because EXPECT_THROW must still see the
  // exception leave the block.
  EXPECT_THROW(
      {
        try {
          engine.LoadScene(dir / "missing.json");
        } catch (const ConfigError& e) {
          EXPECT_NE(std::string(e.what()).find("missing.json"), std::string::npos);
          throw;
        }
      },
      ConfigError);
  WriteFile(dir / "bad.json", "{not json");
  EXPECT_THROW(engine.LoadScene(dir / "bad.json"), ConfigError);
}

}  // namespace
}  // namespace tobble::testing
