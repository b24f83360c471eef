/*
 * Reads a button's wiring from its settings and, on a click, passes the action and argument to
 * UiActions if the button is interactable, active and enabled.
 */
#include "platform/ui/button.h"

#include "platform/ui/image.h"
#include "platform/ui/ui_actions.h"

namespace tobble {

void Button::Configure(const SettingsReader& settings) {
  on_click_ = settings.GetString("onClick", "");
  if (settings.Has("onClickArgument")) argument_ = settings.Raw().at("onClickArgument");
  interactable = settings.GetBool("interactable", interactable);
  keyRole = ParseKeyRole(settings.GetString("keyRole", ""), gameObject().name());
}

// Called only for its check: a missing Image throws ConfigError here, not at the first use of the
// picture.
void Button::Awake() {
  (void)image();
}

Image& Button::image() const {
  if (auto* i = gameObject().GetComponent<Image>()) return *i;
  throw ConfigError("UI object '" + gameObject().name() + "': a Button needs an Image");
}

void Button::SetOnClick(std::string action, nlohmann::json argument) {
  on_click_ = std::move(action);
  argument_ = std::move(argument);
}

void Button::Click() {
  if (!interactable || !IsActiveAndEnabled()) return;
  UiActions::Invoke(on_click_, argument_, "button '" + gameObject().name() + "'");
}

}  // namespace tobble
