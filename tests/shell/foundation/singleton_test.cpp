/*
 * Checks how single-instance components behave while scenes load, reload and quit. Small test
 * components are registered with an engine, scenes are given as JSON, and the tests compare
 * pointers and wake-up counts to see which instance won. The order of objects in the JSON matters
 * where one component asks for another that has not woken yet. Service is built anew with each
 * scene, whereas GameData lives on through reloads.
 */
#include <gtest/gtest.h>

#include "shell/foundation/game_data.h"
#include "shell/foundation/register.h"
#include "shell/foundation/singleton_component.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

// A minimal singleton that counts its wake-ups and takes one value from the scene, so the tests
// can tell which copy was kept.
class Service : public SingletonComponent<Service> {
 public:
  static constexpr const char* kTypeName = "Service";
  // Static, and so shared by all tests in the process; the fixture sets it back to zero before
  // each one.
  static inline int awakes = 0;
  int value = 0;
  void Configure(const SettingsReader& s) override { value = s.GetInt("value", 0); }

 protected:
  // Runs for the accepted instance, not for a duplicate, which makes the counter a measure of
  // accepted instances.
  void OnAwake() override { ++awakes; }
};

// Reaches Service through Instance while waking, before Service itself has woken.
class EarlyCaller : public ComponentOf<EarlyCaller> {
 public:
  static constexpr const char* kTypeName = "EarlyCaller";
  Service* seen = nullptr;
  void Awake() override { seen = &Service::Instance(); }
};

// Reaches GameData while waking, before GameData itself has woken.
class EarlyDataReader : public ComponentOf<EarlyDataReader> {
 public:
  static constexpr const char* kTypeName = "EarlyDataReader";
  GameData* seen = nullptr;
  void Awake() override { seen = GameData::instance(); }
};

ComponentRegistry Registry() {
  ComponentRegistry r;
  r.Register<Service>();
  r.Register<EarlyCaller>();
  r.Register<EarlyDataReader>();
  RegisterFoundationComponents(r);
  return r;
}

class SingletonTest : public ::testing::Test {
 protected:
  void SetUp() override { Service::awakes = 0; }
  void Load(const char* json) { engine.LoadSceneJson(nlohmann::json::parse(json), "s"); }
  Engine engine{Registry()};
  LogCapture log;
};

// The first object in the scene wins. The second component is removed before OnAwake, so the count
// stays at 1 and the value at 1, and this is not reported as an error.
TEST_F(SingletonTest, DuplicateIsRemovedWithoutOnAwakeAndTheFirstStays) {
  Load(R"({"objects":[
    {"name":"One","components":[{"type":"Service","value":1}]},
    {"name":"Two","components":[{"type":"Service","value":2}]}]})");
  EXPECT_EQ(Service::Instance().value, 1);
  EXPECT_EQ(Service::awakes, 1);
  EXPECT_EQ(engine.Find("Two")->GetComponent<Service>(), nullptr);
  EXPECT_NE(engine.Find("Two"), nullptr);  // only the component is destroyed
  EXPECT_TRUE(log.Errors().empty());
}

// Caller stands before Svc, so Instance is asked for a component that has not woken. It must find
// the one in the scene, not create another, and the later wake-up must not take that one for a
// duplicate.
TEST_F(SingletonTest, LookupBeforeWakeFindsTheSceneComponentWhichThenWakesOnce) {
  Load(R"({"objects":[
    {"name":"Caller","components":[{"type":"EarlyCaller"}]},
    {"name":"Svc","components":[{"type":"Service","value":5}]}]})");
  auto* caller = engine.Find("Caller")->GetComponent<EarlyCaller>();
  EXPECT_EQ(caller->seen, engine.Find("Svc")->GetComponent<Service>());
  EXPECT_EQ(Service::awakes, 1);
}

// With no Service in the scene, the first access creates an object named after the type, with its
// default value. The second access returns the same one and adds no further error.
TEST_F(SingletonTest, MissingServiceIsCreatedOnceWithOneErrorLine) {
  Load(R"({"objects":[]})");
  Service& created = Service::Instance();
  EXPECT_EQ(&Service::Instance(), &created);
  EXPECT_EQ(created.gameObject().name(), "Service");
  EXPECT_EQ(created.value, 0);
  EXPECT_EQ(Service::awakes, 1);
  ASSERT_EQ(log.Errors().size(), 1u);
  // The line must start with the type's name, so the log tells which service was missing.
  EXPECT_EQ(log.Errors()[0].rfind("Service", 0), 0u);
}

TEST_F(SingletonTest, ReloadAndQuitMakeTheNextAccessLookUpAgain) {
  Load(R"({"objects":[{"name":"Svc","components":[{"type":"Service","value":3}]}]})");
  Service* first = &Service::Instance();
  engine.RequestSceneReload();
  // The reload is only requested above; it takes place during this tick.
  engine.Tick(0.1);
  Service* second = &Service::Instance();
  EXPECT_NE(first, second);
  EXPECT_EQ(second, engine.Find("Svc")->GetComponent<Service>());
  // One wake-up for the first load and one for the reload.
  EXPECT_EQ(Service::awakes, 2);
  // Quitting forgets the stored instance but does not destroy the component. Existing therefore
  // reports null without searching, while Instance looks again.
  second->OnApplicationQuit();
  EXPECT_EQ(Service::Existing(), nullptr);
  EXPECT_EQ(&Service::Instance(), second);  // found again by lookup
  EXPECT_TRUE(log.Errors().empty());
}

TEST_F(SingletonTest, GameDataSurvivesReloadAndTheNewCopyDestroysItsObject) {
  Load(R"({"objects":[{"name":"GameData","components":[{"type":"GameData"}]},
                      {"name":"Svc","components":[{"type":"Service"}]}]})");
  GameData* data = GameData::instance();
  ASSERT_NE(data, nullptr);
  // A value that differs from the scene's data, so the check after the reload proves that the
  // state survived and not just an object of the same type.
  data->SetLocale(Locale::KO_KR);
  engine.RequestSceneReload();
  engine.Tick(0.1);
  EXPECT_EQ(GameData::instance(), data);
  EXPECT_EQ(GameData::instance()->locale(), Locale::KO_KR);
  int copies = 0;
  // Adds 1 for each match. The reloaded scene brings a second GameData object, which has to be
  // gone entirely, unlike a Service duplicate that loses just its component.
  for (auto& o : engine.objects()) copies += o->name() == "GameData";
  EXPECT_EQ(copies, 1);
}

// Combines the early lookup with survival: being found before waking must not make GameData treat
// itself as a duplicate and destroy its own object.
TEST_F(SingletonTest, GameDataLookedUpBeforeItWakesIsTheScenesAndSurvivesReloads) {
  Load(R"({"objects":[{"name":"Reader","components":[{"type":"EarlyDataReader"}]},
                      {"name":"GameData","components":[{"type":"GameData"}]}]})");
  GameData* scenes = engine.Find("GameData")->GetComponent<GameData>();
  EXPECT_EQ(engine.Find("Reader")->GetComponent<EarlyDataReader>()->seen, scenes);
  // Its own wake-up found itself the instance: it kept its object and marked it to survive.
  EXPECT_EQ(GameData::instance(), scenes);
  scenes->SetLocale(Locale::ZH_TW);
  engine.RequestSceneReload();
  engine.Tick(0.1);
  EXPECT_EQ(GameData::instance(), scenes);
  EXPECT_EQ(GameData::instance()->locale(), Locale::ZH_TW);
  int copies = 0;
  // Objects already marked as destroyed may still be in the list, so they are left out of the
  // count.
  for (auto& o : engine.objects()) copies += o->name() == "GameData" && !o->IsDestroyed();
  EXPECT_EQ(copies, 1);
  // The reloaded reader met the surviving instance, not the scene's new copy.
  EXPECT_EQ(engine.Find("Reader")->GetComponent<EarlyDataReader>()->seen, scenes);
}

}  // namespace
}  // namespace tobble::testing
