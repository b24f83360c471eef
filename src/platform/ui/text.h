#pragma once

#include <string>

#include "engine/engine.h"
#include "platform/ui/geometry.h"

namespace tobble {

// A line of text centred in its rectangle.
class Text : public ComponentOf<Text> {
 public:
  static constexpr const char* kTypeName = "Text";

  float fontSize = 24;  // reference units
  Color color{0, 0, 0, 1};
  std::string font = "Noto Sans CJK JP";
  bool bold = true;

  void Configure(const SettingsReader& settings) override;
  void Awake() override;

  const std::string& text() const { return text_; }
  void SetText(std::string text);

 private:
  std::string text_;
};

}  // namespace tobble
