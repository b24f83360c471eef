/*
 * Turns a canvas into words for a screen reader, in one pass over its elements. Buttons and
 * toggles become controls with a label, state and screen rectangle; other elements supply the name
 * and description through their pictures' words and their texts.
 */
#include "platform/ui/accessible_text.h"

#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/key_press.h"
#include "platform/ui/painter.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"

namespace tobble {
namespace {

// Skipping empty words keeps stray spaces out of the result.
void Append(std::string& to, const std::string& words) {
  if (words.empty()) return;
  if (!to.empty()) to += ' ';
  to += words;
}

std::string Joined(const std::vector<std::string>& lines, size_t from) {
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) Append(out, lines[i]);
  return out;
}

// A control's words: its picture's, else its own text, else (a toggle) its label.
std::string LabelOf(GameObject& object) {
  // A picture without words falls through to the next source. The object's name serves only when
  // there is no toggle either.
  if (auto* image = object.GetComponent<Image>(); image && image->sprite())
    if (std::string words = Joined(image->sprite()->words(), 0); !words.empty()) return words;
  if (auto* text = object.GetComponent<Text>(); text && !text->text().empty()) return text->text();
  if (auto* toggle = object.GetComponent<Toggle>()) return toggle->label();
  return object.name();
}

}  // namespace

AccessibleText DescribeCanvas(const Canvas& canvas) {
  AccessibleText out;
  std::string labels;  // texts after the picture's message
  for (GameObject* object : ElementsOf(canvas)) {
    auto* button = object->GetComponent<Button>();
    auto* toggle = object->GetComponent<Toggle>();
    if (button || toggle) {
      AccessibleControl c;
      c.control = button ? static_cast<Component*>(button) : toggle;
      c.label = LabelOf(*object);
      c.isDefault = button && button->keyRole == KeyRole::Default;
      c.isToggle = toggle != nullptr;
      c.checked = toggle && toggle->IsOn();
      if (auto* rect = object->GetComponent<RectTransform>()) c.rect = ScreenRectOf(*rect);
      out.controls.push_back(std::move(c));
      // A control's own picture and text stay out of the layer's name and description.
      continue;
    }
    if (auto* image = object->GetComponent<Image>(); image && image->sprite() && out.name.empty()) {
      const auto& words = image->sprite()->words();
      if (!words.empty()) {
        out.name = words[0];
        // Words "A", "B", "C" give the name "A" and the description "B C". This assignment
        // replaces the description, so texts met earlier wait in `labels` and are added after the
        // loop.
        out.description = Joined(words, 1);
      }
    }
    if (auto* text = object->GetComponent<Text>()) Append(labels, text->text());
  }
  Append(out.description, labels);
  return out;
}

}  // namespace tobble
