#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/engine.h"
#include "platform/ui/key_press.h"

namespace tobble {

class Image;

// A pressable picture: its look is the Image on the same object; pressing it runs the action
// it is wired to in the scene ("onClick", with an optional "onClickArgument").
class Button : public ComponentOf<Button> {
 public:
  static constexpr const char* kTypeName = "Button";

  bool interactable = true;
  KeyRole keyRole = KeyRole::None;

  void Configure(const SettingsReader& settings) override;
  void Awake() override;

  Image& image() const;
  const std::string& OnClick() const { return on_click_; }
  void SetOnClick(std::string action, nlohmann::json argument = nullptr);
  // What a press does: the wired action, if the button is interactable and on screen.
  void Click();

 private:
  std::string on_click_;
  nlohmann::json argument_;
};

}  // namespace tobble
