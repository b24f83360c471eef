/*
 * Tests coroutine routines that run on a component: the frame in which each kind of wait resumes,
 * how nesting and errors reach a parent, and what ends a routine early. The fixture loads a scene
 * with one Probe to own the routines, and the tests drive them with engine.Tick. StartRoutine
 * itself runs the body up to its first wait, so steps before that wait carry the current frame
 * number without any tick.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "probe_components.h"

namespace tobble::testing {
namespace {

// Routines append "<step>@<frame>" so each test can check the frame a wait resumed in.
class RoutineTest : public ::testing::Test {
 protected:
  RoutineTest() {
    engine.LoadSceneJson(
        nlohmann::json::parse(R"({"objects":[{"name":"A","components":[{"type":"Probe"}]}]})"),
        "s");
    owner = engine.Find("A")->GetComponent<Probe>();
  }
  void Mark(const std::string& step) {
    steps.push_back(step + "@" + std::to_string(engine.time().frameCount));
  }
  Engine engine{ProbeRegistry()};
  // Belongs to the engine's object "A"; it must not be used once a test has destroyed the
  // component.
  Probe* owner = nullptr;
  std::vector<std::string> steps;
};

TEST_F(RoutineTest, EachWaitResumesInTheRightFrame) {
  // The captures live in the lambda object, not in the coroutine's frame, so the lambda has to
  // stay in scope while its routine can still resume.
  auto body = [this]() -> Routine {
    Mark("start");
    co_await NextFrame{};
    Mark("next");
    // Resumes within the same frame, so "next" and "end" both carry frame 1.
    co_await EndOfFrame{};
    Mark("end");
    co_await WaitSeconds{0.25};
    Mark("seconds");
  };
  owner->StartRoutine(body());
  EXPECT_EQ(steps, (std::vector<std::string>{"start@0"}));
  for (int i = 0; i < 5; ++i) engine.Tick(0.1);
  // 0.25 s of 0.1 s frames, counted from the frame after the wait began: frames 2, 3 and 4.
  EXPECT_EQ(steps, (std::vector<std::string>{"start@0", "next@1", "end@1", "seconds@4"}));
}

TEST_F(RoutineTest, WaitSecondsUsesScaledTime) {
  // At half speed a 0.1 s tick counts as 0.05 s, so the 0.1 s wait ends in frame 2 instead of
  // frame 1.
  engine.time().timeScale = 0.5;
  auto body = [this]() -> Routine {
    co_await WaitSeconds{0.1};
    Mark("done");
  };
  owner->StartRoutine(body());
  for (int i = 0; i < 3; ++i) engine.Tick(0.1);
  EXPECT_EQ(steps, (std::vector<std::string>{"done@2"}));
}

TEST_F(RoutineTest, NestedRoutineRunsToItsEndBeforeTheParentGoesOn) {
  auto child = [this](int n) -> Routine {
    for (int i = 0; i < n; ++i) {
      Mark("child" + std::to_string(i));
      co_await NextFrame{};
    }
  };
  auto parent = [this, child]() -> Routine {
    // The child's second wait ends in frame 2, and the parent goes on in that same frame;
    // finishing a nested routine costs no extra frame.
    co_await child(2);
    Mark("parent");
  };
  owner->StartRoutine(parent());
  for (int i = 0; i < 3; ++i) engine.Tick(0.1);
  EXPECT_EQ(steps, (std::vector<std::string>{"child0@0", "child1@1", "parent@2"}));
}

TEST_F(RoutineTest, AsyncOperationResumesInTheNextRoutineStepAfterCompletion) {
  Async<int> op;
  auto body = [this, op]() -> Routine {
    int v = co_await op;
    Mark("got" + std::to_string(v));
  };
  owner->StartRoutine(body());
  engine.Tick(0.1);
  EXPECT_TRUE(steps.empty());
  // The copy of op inside the lambda shares this state. Completing it does not run the routine on
  // the spot: the mark carries frame 2, the tick that follows, not frame 1.
  op.state()->Complete(7);
  engine.Tick(0.1);
  EXPECT_EQ(steps, (std::vector<std::string>{"got7@2"}));
  // An operation that is already done does not suspend at all.
  auto ready = [this]() -> Routine {
    Mark("ready" + std::to_string(co_await Async<int>::Ready(3)));
    co_return;
  };
  owner->StartRoutine(ready());
  EXPECT_EQ(steps.back(), "ready3@2");
}

// Counts living coroutine frames: as a local of a routine body it is destroyed with the frame,
// even one that is suspended. It must not be copied, since a copy would decrement without having
// incremented.
struct Tracker {
  int* alive;
  explicit Tracker(int* a) : alive(a) { ++*alive; }
  ~Tracker() { --*alive; }
};

TEST_F(RoutineTest, RoutinesDieWithTheirComponentAtAnySuspensionPoint) {
  int alive = 0;
  Async<int> never;
  auto child = [&alive, never]() -> Routine {
    Tracker t(&alive);
    co_await never;
  };
  auto parent = [&alive, child]() -> Routine {
    Tracker t(&alive);
    co_await child();
  };
  auto ticker = [&alive]() -> Routine {
    Tracker t(&alive);
    for (;;) co_await NextFrame{};
  };
  owner->StartRoutine(parent());
  owner->StartRoutine(ticker());
  engine.Tick(0.1);
  EXPECT_EQ(alive, 3);
  // Three bodies are alive but only two routines are counted, because the awaited child runs as
  // part of its parent.
  EXPECT_EQ(engine.RunningRoutineCount(), 2u);
  engine.Destroy(*owner);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(engine.RunningRoutineCount(), 0u);
  never.state()->Complete(1);  // completing after the routine died touches nothing
  engine.Tick(0.1);
}

TEST_F(RoutineTest, ARoutineMayDestroyItsOwnComponent) {
  int alive = 0;
  auto body = [this, &alive]() -> Routine {
    Tracker t(&alive);
    co_await NextFrame{};
    engine.Destroy(*owner);
    // The routine's frame outlives the destroy call that it made itself: the body runs on to its
    // next wait and is ended there, so this mark appears and "never" does not.
    Mark("after destroy");
    co_await NextFrame{};
    Mark("never");
  };
  owner->StartRoutine(body());
  engine.Tick(0.1);
  engine.Tick(0.1);
  EXPECT_EQ(steps, (std::vector<std::string>{"after destroy@1"}));
  EXPECT_EQ(alive, 0);
}

TEST_F(RoutineTest, AnErrorEndsOnlyItsRoutineAndReachesTheAwaitingParent) {
  auto failing = []() -> Routine {
    co_await NextFrame{};
    throw std::runtime_error("boom");
  };
  auto parent = [this, failing]() -> Routine {
    try {
      // The child's exception comes out of this co_await in frame 1, so the parent can catch it as
      // if from an ordinary call.
      co_await failing();
    } catch (const std::runtime_error& e) {
      Mark(std::string("caught ") + e.what());
    }
  };
  owner->StartRoutine(parent());
  owner->StartRoutine(failing());  // uncaught: logged, routine ends
  engine.Tick(0.1);
  EXPECT_EQ(steps, (std::vector<std::string>{"caught boom@1"}));
  EXPECT_EQ(engine.RunningRoutineCount(), 0u);
}

}  // namespace
}  // namespace tobble::testing
