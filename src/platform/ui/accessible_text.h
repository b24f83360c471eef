#pragma once

#include <string>
#include <vector>

#include "platform/ui/rect_transform.h"

namespace tobble {

class Canvas;
class Component;

// A button or toggle of a layer as a screen reader is told of it.
struct AccessibleControl {
  Component* control = nullptr;  // the Button or Toggle
  std::string label;
  bool isDefault = false;  // the button Enter presses
  bool isToggle = false;
  bool checked = false;
  PixelRect rect;
};

// What a layer says without its pictures: the title (first line of the first picture with
// words that is not a button's), the description (that picture's other lines, then the texts
// of the layer, such as the error code) and its controls, in the words of the pictures shown.
struct AccessibleText {
  std::string name;
  std::string description;
  std::vector<AccessibleControl> controls;
};

AccessibleText DescribeCanvas(const Canvas& canvas);

}  // namespace tobble
