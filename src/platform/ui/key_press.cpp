/*
 * Maps key role names to values and finds the button that a key presses. The search walks shown
 * canvases from the topmost down until a button is clicked or a backdrop stops it.
 */
#include "platform/ui/key_press.h"

#include "base/config_error.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/painter.h"

namespace tobble {

KeyRole ParseKeyRole(const std::string& name, const std::string& owner) {
  if (name.empty()) return KeyRole::None;
  if (name == "default") return KeyRole::Default;
  if (name == "cancel") return KeyRole::Cancel;
  throw ConfigError("UI object '" + owner + "': keyRole must be \"default\" or \"cancel\", not '" +
                    name + "'");
}

bool PressKeyRole(const Engine& engine, KeyRole role) {
  if (role == KeyRole::None) return false;
  auto canvases = CanvasesInDrawOrder(engine);
  for (auto it = canvases.rbegin(); it != canvases.rend(); ++it) {
    const Canvas* canvas = *it;
    if (!canvas->IsShown()) continue;
    for (GameObject* object : ElementsOf(*canvas)) {
      auto* button = object->GetComponent<Button>();
      // Unusable buttons are passed over without ending the search, so a later button with the
      // same role can still take the key.
      if (!button || button->keyRole != role || !button->enabled() || !button->interactable)
        continue;
      button->Click();
      return true;
    }
    // Tested after the canvas's own buttons, so a dialog with a backdrop can still use the key
    // itself.
    if (canvas->background.a > 0) return false;
  }
  return false;
}

}  // namespace tobble
