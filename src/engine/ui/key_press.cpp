/*
 * Turns a key role into a click on the button that carries it. The canvases are searched from the
 * last drawn, which lies on top, down to the first, and at most one button is clicked.
 */
#include "engine/ui/key_press.h"

#include "engine/config_error.h"
#include "engine/ui/button.h"
#include "engine/ui/canvas.h"
#include "engine/ui/painter.h"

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
      // A disabled button with the right role does not end the search; a later one may still
      // match.
      if (!button || button->keyRole != role || !button->enabled() || !button->interactable)
        continue;
      button->Click();
      return true;
    }
    // A shown canvas with any background, even a faint one, keeps the key from the canvases
    // beneath it. Hidden canvases were skipped above and block nothing.
    if (canvas->background.a > 0) return false;
  }
  return false;
}

}  // namespace tobble
