/*
 * Keeps a check box's value and runs its action when it is switched on. Click goes through
 * SetIsOn, which goes through SetIsOnWithoutNotify, so each real change bumps the UI revision
 * once.
 */
#include "platform/ui/toggle.h"

#include "platform/ui/presenter.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_actions.h"

namespace tobble {

void Toggle::Configure(const SettingsReader& settings) {
  is_on_ = settings.GetBool("isOn", false);
  label_ = settings.GetString("label", "");
  action_ = settings.GetString("onValueChanged", "");
  if (settings.Has("onValueChangedArgument"))
    argument_ = settings.Raw().at("onValueChangedArgument");
  interactable = settings.GetBool("interactable", interactable);
}

void Toggle::Awake() {
  if (!gameObject().GetComponent<RectTransform>())
    throw ConfigError("UI object '" + gameObject().name() + "': a Toggle needs a RectTransform");
}

void Toggle::SetIsOnWithoutNotify(bool on) {
  if (on == is_on_) return;
  is_on_ = on;
  BumpUiRevision();
}

void Toggle::SetIsOn(bool on) {
  // Without this check, switching on a toggle that is already on would run its action again.
  if (on == is_on_) return;
  SetIsOnWithoutNotify(on);
  // The value is already stored, so the action sees IsOn() as true.
  if (on) UiActions::Invoke(action_, argument_, "toggle '" + gameObject().name() + "'");
}

void Toggle::Click() {
  if (!interactable || !IsActiveAndEnabled()) return;
  SetIsOn(!is_on_);
}

}  // namespace tobble
