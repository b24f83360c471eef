/*
 * Configures a picture and gives it its sprite. Configure only resolves the sprite's path; Awake
 * fetches it from the slot and, by calling rectTransform, makes an object without a RectTransform
 * fail at once instead of at the first resize. A later SetSprite bumps the UI revision to have the
 * picture redrawn.
 */
#include "platform/ui/image.h"

#include "platform/ui/presenter.h"
#include "platform/ui/rect_transform.h"

namespace tobble {

void Image::Configure(const SettingsReader& settings) {
  if (settings.Has("color") && !ParseColor(settings.GetString("color", ""), color))
    settings.Fail("color", "must be a colour like #rrggbb or #rrggbbaa");
  if (settings.Has("sprite"))
    initial_ = SpriteSlot(ResolvePackagedPath(settings.GetString("sprite", "")));
}

void Image::Awake() {
  (void)rectTransform();
  if (!initial_.empty()) sprite_ = initial_.Get();
}

RectTransform& Image::rectTransform() const {
  if (auto* r = gameObject().GetComponent<RectTransform>()) return *r;
  throw ConfigError("UI object '" + gameObject().name() + "': an Image needs a RectTransform");
}

void Image::SetSprite(std::shared_ptr<const Sprite> sprite) {
  sprite_ = std::move(sprite);
  BumpUiRevision();
}

void Image::SetNativeSize() {
  if (!sprite_) return;
  rectTransform().SetSize(static_cast<float>(sprite_->width()),
                          static_cast<float>(sprite_->height()));
}

}  // namespace tobble
