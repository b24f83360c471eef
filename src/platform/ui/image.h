#pragma once

#include <memory>

#include "engine/engine.h"
#include "platform/ui/geometry.h"
#include "platform/ui/sprite.h"

namespace tobble {

class RectTransform;

// A picture on a canvas. Without a sprite it is drawn as a plain rounded panel of its colour,
// so a layer whose artwork is missing still shows where its parts are.
class Image : public ComponentOf<Image> {
 public:
  static constexpr const char* kTypeName = "Image";

  Color color;

  void Configure(const SettingsReader& settings) override;
  void Awake() override;

  const std::shared_ptr<const Sprite>& sprite() const { return sprite_; }
  void SetSprite(std::shared_ptr<const Sprite> sprite);
  // Sizes the rectangle to the sprite's pixel size; nothing happens without a sprite.
  void SetNativeSize();
  RectTransform& rectTransform() const;

 private:
  std::shared_ptr<const Sprite> sprite_;
  SpriteSlot initial_;
};

}  // namespace tobble
