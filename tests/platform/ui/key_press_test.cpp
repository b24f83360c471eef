// Keys on dialogs: Enter and Space press the default button, Escape the closing one, on the
// topmost shown canvas; a backdrop keeps keys from what lies beneath.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/config_error.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/key_press.h"
#include "platform/ui/ui_actions.h"
#include "ui_fixture.h"

namespace tobble {
namespace {

using testing::UiFixture;

// The button's name is also its click argument, so the recorded arguments say which button was
// pressed. An empty role leaves "keyRole" out altogether, as a scene without one would.
nlohmann::json ButtonOn(const std::string& name, const std::string& canvas, const std::string& role,
                        double y) {
  nlohmann::json button = {
      {"type", "Button"}, {"onClick", "Keys.press"}, {"onClickArgument", name}};
  if (!role.empty()) button["keyRole"] = role;
  return {{"name", name},
          {"components",
           {{{"type", "RectTransform"}, {"canvas", canvas}, {"y", y}},
            {{"type", "Image"}, {"color", "#ffffff"}},
            button}}};
}

class KeyPressTest : public UiFixture {
 protected:
  KeyPressTest() {
    // The argument is converted to a string on the way into the list, which works because ButtonOn
    // passes names.
    UiActions::Register("Keys.press", [this](const nlohmann::json& a) { pressed.push_back(a); });
    // A game layer with its own default button, and two dialogs above it: one with a backdrop
    // whose only button is a default one, one without a backdrop whose button closes it.
    Load({{{"name", "Game"}, {"components", {{{"type", "Canvas"}, {"sortingOrder", 1}}}}},
          ButtonOn("GamePlay", "Game", "default", 0),
          {{"name", "Modal"},
           {"components",
            {{{"type", "Canvas"},
              {"sortingOrder", 200},
              {"background", "#00000080"},
              {"enabled", false}}}}},
          ButtonOn("ModalRetry", "Modal", "default", 0),
          ButtonOn("ModalPlain", "Modal", "", 100),
          {{"name", "Page"},
           {"components", {{{"type", "Canvas"}, {"sortingOrder", 300}, {"enabled", false}}}}},
          ButtonOn("PageClose", "Page", "cancel", 0)});
  }
  // Clears the list first, so the result covers this key alone. It also checks that PressKeyRole
  // returns true exactly when an action ran.
  std::vector<std::string> Press(KeyRole role) {
    pressed.clear();
    const bool used = PressKeyRole(engine_, role);
    EXPECT_EQ(used, !pressed.empty());
    return pressed;
  }
  std::vector<std::string> pressed;
};

using Pressed = std::vector<std::string>;

// Canvases are shown one by one from the bottom up, with sorting orders 1, 200 and 300. The search
// goes down from the highest shown canvas until it finds a button of the role or meets a backdrop.
TEST_F(KeyPressTest, EachKeyPressesTheButtonOfItsRoleOnTheTopmostShownCanvas) {
  EXPECT_EQ(Press(KeyRole::Default), Pressed{"GamePlay"});
  EXPECT_EQ(Press(KeyRole::Cancel), Pressed{});
  EXPECT_EQ(Press(KeyRole::None), Pressed{});

  Get<Canvas>("Modal").SetEnabled(true);
  EXPECT_EQ(Press(KeyRole::Default), Pressed{"ModalRetry"});
  EXPECT_EQ(Press(KeyRole::Cancel), Pressed{}) << "the backdrop keeps Escape from the game";

  Get<Canvas>("Page").SetEnabled(true);
  EXPECT_EQ(Press(KeyRole::Cancel), Pressed{"PageClose"});
  // Page (300) has no default button and no backdrop, so the search goes on to Modal (200) and
  // ends there, before GamePlay.
  EXPECT_EQ(Press(KeyRole::Default), Pressed{"ModalRetry"})
      << "a canvas without a backdrop lets Enter through to the dialog beneath";
}

// A default button that cannot be pressed does not open the way to GamePlay, since Modal's
// backdrop still ends the search. ModalPlain is not taken instead, because it has no role.
TEST_F(KeyPressTest, ButtonsThatCannotBePressedAreSkipped) {
  Get<Canvas>("Modal").SetEnabled(true);
  Get<Button>("ModalRetry").interactable = false;
  EXPECT_EQ(Press(KeyRole::Default), Pressed{});
  // Restored so that the second half tests the inactive object alone.
  Get<Button>("ModalRetry").interactable = true;
  engine_.Find("ModalRetry")->SetActive(false);
  EXPECT_EQ(Press(KeyRole::Default), Pressed{});
}

// An empty role is valid and means None, while any name outside the accepted ones must throw. The
// second argument serves the message: it has to turn up there so that the faulty object can be
// found in the scene.
TEST(KeyRoleNames, UnknownRoleIsAConfigurationErrorNamingTheObject) {
  EXPECT_EQ(ParseKeyRole("", "B"), KeyRole::None);
  EXPECT_EQ(ParseKeyRole("default", "B"), KeyRole::Default);
  EXPECT_EQ(ParseKeyRole("cancel", "B"), KeyRole::Cancel);
  try {
    ParseKeyRole("escape", "Dialog/Button");
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("Dialog/Button"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tobble
