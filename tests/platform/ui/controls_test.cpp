/*
 * Drives buttons and toggles in a small scene and watches which actions they run. The fixture
 * registers one action that appends its argument to a list, so the tests read calls to learn what
 * ran and in which order. Clicks are made on a control directly or through the presenter at a
 * screen position. The last tests look at the log line for an unknown action and at the
 * presenter's count of invalidations.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"
#include "platform/ui/ui_actions.h"
#include "support/test_support.h"
#include "ui_fixture.h"

namespace tobble {
namespace {

using testing::LogCapture;
using testing::UiFixture;

class ControlsTest : public UiFixture {
 protected:
  ControlsTest() {
    // The arguments tell the controls apart: 7 comes from the button and 1 from the toggle.
    UiActions::Register("Test.record", [this](const nlohmann::json& arg) { calls.push_back(arg); });
    Load({{{"name", "C"}, {"components", {{{"type", "Canvas"}}}}},
          {{"name", "Go"},
           {"components",
            {{{"type", "RectTransform"},
              {"canvas", "C"},
              {"x", 0},
              {"y", 0},
              {"width", 100},
              {"height", 50}},
             {{"type", "Image"}},
             {{"type", "Button"}, {"onClick", "Test.record"}, {"onClickArgument", 7}}}}},
          {{"name", "Stage"},
           {"components",
            {{{"type", "RectTransform"},
              {"canvas", "C"},
              {"x", 0},
              {"y", 200},
              {"width", 200},
              {"height", 40}},
             {{"type", "Toggle"},
              {"label", "stage"},
              {"onValueChanged", "Test.record"},
              {"onValueChangedArgument", 1}}}}},
          {{"name", "Typo"},
           {"components",
            {{{"type", "RectTransform"}, {"canvas", "C"}, {"y", -200}},
             {{"type", "Image"}},
             {{"type", "Button"}, {"onClick", "Test.nothing"}}}}}});
  }
  std::vector<nlohmann::json> calls;
};

TEST_F(ControlsTest, ButtonRunsItsActionWithItsArgument) {
  Get<Button>("Go").Click();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], 7);
}

TEST_F(ControlsTest, ButtonDoesNothingWhenNotInteractableOrHidden) {
  Button& go = Get<Button>("Go");
  go.interactable = false;
  go.Click();
  // Restored so that the second click is stopped by the inactive object alone.
  go.interactable = true;
  engine_.Find("Go")->SetActive(false);
  go.Click();
  EXPECT_TRUE(calls.empty());
}

TEST_F(ControlsTest, PressesReachTheControlUnderThePointerOnAShownCanvas) {
  // "Go" is centred on the screen; the toggle is 200 units above it.
  EXPECT_TRUE(presenter.PressAt(480, 320));
  // The pointer's y runs downwards: 320 - 200 = 120 is the toggle's centre. Its width of 200 spans
  // x from 380 to 580, so 400 is inside.
  EXPECT_TRUE(presenter.PressAt(400, 120));
  EXPECT_FALSE(presenter.PressAt(10, 10));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], 7);
  EXPECT_EQ(calls[1], 1);
  EXPECT_TRUE(Get<Toggle>("Stage").IsOn());
  Get<Canvas>("C").SetEnabled(false);
  EXPECT_FALSE(presenter.PressAt(480, 320));
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ControlsTest, ToggleRunsItsActionOnlyWhenSwitchedOn) {
  Toggle& t = Get<Toggle>("Stage");
  t.Click();  // on
  t.Click();  // off
  t.SetIsOn(false);
  t.SetIsOnWithoutNotify(true);
  // Only the first click counts: switching off, setting off again, the silent change and setting
  // on when already on all leave the list as it was.
  t.SetIsOn(true);  // already on
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], 1);
}

// The scene loads with the unregistered name; it is reported when the button is clicked.
TEST_F(ControlsTest, UnknownActionIsOneLineNamingIt) {
  LogCapture log;
  Get<Button>("Typo").Click();
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("Test.nothing"), std::string::npos);
  EXPECT_NE(log.Lines()[0].find("Typo"), std::string::npos);
}

TEST_F(ControlsTest, ChangesToWhatIsDrawnReachThePresenter) {
  const int before = presenter.invalidations();
  Get<Toggle>("Stage").SetIsOn(true);
  Get<Canvas>("C").SetEnabled(false);
  // One invalidation for each of the two changes.
  EXPECT_EQ(presenter.invalidations(), before + 2);
}

}  // namespace
}  // namespace tobble
