/*
 * Reads a text component's settings, checks that it has a rectangle to sit in, and reports changes
 * of its wording to the presenters. Settings that are absent keep the field's default, except the
 * text, which becomes empty.
 */
#include "platform/ui/text.h"

#include "platform/ui/presenter.h"
#include "platform/ui/rect_transform.h"

namespace tobble {

void Text::Configure(const SettingsReader& settings) {
  text_ = settings.GetString("text", "");
  fontSize = static_cast<float>(settings.GetDouble("fontSize", fontSize));
  font = settings.GetString("font", font);
  bold = settings.GetBool("bold", bold);
  if (settings.Has("color") && !ParseColor(settings.GetString("color", ""), color))
    settings.Fail("color", "must be a colour like #rrggbb or #rrggbbaa");
}

void Text::Awake() {
  if (!gameObject().GetComponent<RectTransform>())
    throw ConfigError("UI object '" + gameObject().name() + "': a Text needs a RectTransform");
}

void Text::SetText(std::string text) {
  // Setting the same text again leaves the revision alone and so asks for no redraw.
  if (text == text_) return;
  text_ = std::move(text);
  BumpUiRevision();
}

}  // namespace tobble
