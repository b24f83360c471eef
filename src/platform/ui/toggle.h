#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/engine.h"

namespace tobble {

// A check box with a label. Switching it on runs the action it is wired to ("onValueChanged",
// with "onValueChangedArgument"); switching it off runs nothing.
class Toggle : public ComponentOf<Toggle> {
 public:
  static constexpr const char* kTypeName = "Toggle";

  bool interactable = true;

  void Configure(const SettingsReader& settings) override;
  void Awake() override;

  bool IsOn() const { return is_on_; }
  void SetIsOn(bool on);
  void SetIsOnWithoutNotify(bool on);
  const std::string& label() const { return label_; }
  // What a press does: flips the value.
  void Click();

 private:
  bool is_on_ = false;
  std::string label_;
  std::string action_;
  nlohmann::json argument_;
};

}  // namespace tobble
